#pragma once

#include <cstdint>
#include <map>
#include <utility>
#include <vector>

#include "agent/access/DisplayBrightness.hpp"

namespace halvern::agent::access {

// Keeps each display's brightness from a guest's session start and says
// which displays became noticeably darker while the person at the Mac was
// idle, so they can be put back. The baseline follows every other change.
// A plain value; its owner holds a lock around each call.
class BrightnessWatch {
 public:
  static constexpr float tolerance = 0.05f;

  void start(const std::vector<uint32_t>& displays, DisplayBrightness& reader);
  // The (display, brightness to restore) pairs, in display-list order.
  [[nodiscard]] std::vector<std::pair<uint32_t, float>> check(const std::vector<uint32_t>& displays,
                                                              DisplayBrightness& reader, bool ownerActive);
  void stop() { baseline_.clear(); }

  [[nodiscard]] const std::map<uint32_t, float>& baseline() const { return baseline_; }

 private:
  std::map<uint32_t, float> baseline_;
};

}  // namespace halvern::agent::access
