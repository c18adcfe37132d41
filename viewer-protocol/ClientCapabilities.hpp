#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/Json.hpp"

namespace halvern::viewer_protocol {

// What a viewer can decode and show.
struct ClientCapabilities {
  bool hevc444Decode = false;
  int64_t maxWidth = 0;   // pixels
  int64_t maxHeight = 0;  // pixels
  int64_t maxFPS = 0;
  double displayScale = 0;  // pixels per point of the viewer's display
  bool opus = false;
  // Video formats ("h264", "hevc", "hevc444"); when absent the host assumes
  // a default for the client kind.
  std::optional<std::vector<std::string>> decodes;
  std::optional<std::vector<std::string>> features;  // ProtocolFeature words

  bool operator==(const ClientCapabilities&) const = default;

  [[nodiscard]] base::Json toJson() const;
  [[nodiscard]] static base::JsonResult<ClientCapabilities> fromJson(const base::Json& json);
};

}  // namespace halvern::viewer_protocol
