#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "agent/access/DisplayBrightness.hpp"

namespace halvern::agent::access {

// Display brightness through the kernel's backlight class: display n is
// the n-th folder (by name) under <root>/sys/class/backlight, its level
// "brightness" out of "max_brightness". `root` is "" on a live system; tests
// point it at a folder of their own. Without backlights every read is
// none and every write false. Thread-safe (no mutable state).
class BacklightBrightness final : public DisplayBrightness {
 public:
  explicit BacklightBrightness(std::string root = "");

  [[nodiscard]] std::optional<float> brightness(uint32_t display) override;
  bool setBrightness(float value, uint32_t display) override;

  // The display numbers there are backlights for: 0 to count - 1.
  [[nodiscard]] std::vector<uint32_t> displays() const;

 private:
  [[nodiscard]] std::optional<std::string> folderOf(uint32_t display) const;
  std::string root_;
};

}  // namespace halvern::agent::access
