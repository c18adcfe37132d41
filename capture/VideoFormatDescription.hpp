#pragma once

#include <cstdint>
#include <expected>
#include <vector>

#include "base/Bytes.hpp"
#include "viewer-protocol/VideoCodec.hpp"

namespace halvern::capture {

using viewer_protocol::VideoCodec;

// The decoder's description of a stream: its codec and parameter sets
// (H.264: SPS and PPS, optionally SPS extensions; HEVC: VPS, SPS and PPS),
// each without start code or length prefix, for 4-byte length-prefixed NAL
// units.
struct VideoFormatDescription {
  VideoCodec codec = VideoCodec::hevc;
  std::vector<base::Bytes> parameterSets;

  // Checks that every set is a parameter-set NAL unit of the codec and that
  // each required kind is there; invalidParameterSets (MediaStatus) otherwise.
  [[nodiscard]] static std::expected<VideoFormatDescription, int32_t> make(
      VideoCodec codec, const std::vector<base::Bytes>& parameterSets);

  bool operator==(const VideoFormatDescription&) const = default;
};

}  // namespace halvern::capture
