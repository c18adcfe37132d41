#pragma once

#include <cstdint>
#include <optional>

namespace halvern::agent::access {

// Reads and sets one display's brightness, 0.0 (darkest) to 1.0.
// Implementations may be called from any thread.
class DisplayBrightness {
 public:
  virtual ~DisplayBrightness() = default;
  // None when the display's brightness cannot be read.
  [[nodiscard]] virtual std::optional<float> brightness(uint32_t display) = 0;
  // True when the system took the new value.
  virtual bool setBrightness(float value, uint32_t display) = 0;
};

}  // namespace halvern::agent::access
