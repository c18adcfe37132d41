#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/Json.hpp"

namespace halvern::viewer_protocol {

// What the agent offers a viewer.
struct HostCapabilities {
  bool hevc444Encode = false;
  bool audio = false;
  bool authRestart = false;                          // the agent can restart the Mac with authentication
  std::optional<std::vector<std::string>> features;  // ProtocolFeature words for this session

  bool operator==(const HostCapabilities&) const = default;

  [[nodiscard]] base::Json toJson() const;
  [[nodiscard]] static base::JsonResult<HostCapabilities> fromJson(const base::Json& json);
};

}  // namespace halvern::viewer_protocol
