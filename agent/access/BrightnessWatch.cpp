/*
 * Keeps a baseline brightness per display and reports the displays that fell clearly below it
 * while the owner was idle. start fills the baseline; check compares with it and also moves it.
 */
#include "agent/access/BrightnessWatch.hpp"

namespace halvern::agent::access {

void BrightnessWatch::start(const std::vector<uint32_t>& displays, DisplayBrightness& reader) {
  baseline_.clear();
  for (const auto display : displays) {
    if (const auto value = reader.brightness(display)) {
      baseline_[display] = *value;
    } else {
      baseline_.erase(display);
    }
  }
}

std::vector<std::pair<uint32_t, float>> BrightnessWatch::check(const std::vector<uint32_t>& displays,
                                                               DisplayBrightness& reader, bool ownerActive) {
  std::vector<std::pair<uint32_t, float>> restore;
  for (const auto display : displays) {
    const auto value = reader.brightness(display);
    if (!value) continue;
    const auto it = baseline_.find(display);
    if (it == baseline_.end()) {
      baseline_[display] = *value;
      continue;
    }
    // A baseline of 0.80 gives a floor of 0.75. An idle reading of 0.70 asks for 0.80 and keeps
    // the baseline, so the next check asks again; 0.77 becomes the new baseline.
    const float floor = it->second - tolerance;
    if (*value < floor && !ownerActive) {
      restore.emplace_back(display, it->second);
    } else {
      it->second = *value;
    }
  }
  return restore;
}

}  // namespace halvern::agent::access
