#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/Json.hpp"

namespace halvern::viewer_protocol {

// The viewer's audio request.
struct AudioControl {
  bool enabled = false;    // the viewer wants the audio stream
  bool playOnMac = false;  // the sound should keep playing on the Mac

  bool operator==(const AudioControl&) const = default;

  [[nodiscard]] base::Json toJson() const;
  [[nodiscard]] static base::JsonResult<AudioControl> fromJson(const base::Json& json);
};

}  // namespace halvern::viewer_protocol
