#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/Json.hpp"

namespace halvern::viewer_protocol {

// The viewer's request to start the picture of a display.
struct StartStream {
  uint32_t displayID = 0;  // DisplayInfo::id
  int64_t maxBitrateKbps = 0;
  bool preferTextMode = false;  // start in text mode (the mode setTextMode switches)

  bool operator==(const StartStream&) const = default;

  [[nodiscard]] base::Json toJson() const;
  [[nodiscard]] static base::JsonResult<StartStream> fromJson(const base::Json& json);
};

}  // namespace halvern::viewer_protocol
