#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/Bytes.hpp"
#include "base/Json.hpp"
#include "viewer-protocol/ChromaFormat.hpp"
#include "viewer-protocol/VideoCodec.hpp"

namespace halvern::viewer_protocol {

// The video stream's parameters, sent by the agent before a stream's first frame.
struct StreamConfig {
  uint32_t displayID = 0;
  VideoCodec codec = VideoCodec::hevc;
  ChromaFormat chroma = ChromaFormat::yuv420;
  int64_t width = 0;   // pixels
  int64_t height = 0;  // pixels
  int64_t fps = 0;
  std::vector<base::Bytes> parameterSets;     // in the encoder's order; may be empty
  std::optional<uint8_t> displayEpoch;  // the display byte of this stream's video datagrams

  bool operator==(const StreamConfig&) const = default;

  [[nodiscard]] base::Json toJson() const;
  [[nodiscard]] static base::JsonResult<StreamConfig> fromJson(const base::Json& json);
};

}  // namespace halvern::viewer_protocol
