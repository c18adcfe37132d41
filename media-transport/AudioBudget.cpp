/*
 * Picks a ladder row from the estimate and moves the current step towards it; update compares rows
 * by index, so a lower index means a lower bitrate.
 */
#include "media-transport/AudioBudget.hpp"

#include "viewer-protocol/AudioPacketHeader.hpp"

namespace halvern::media_transport {

AudioBudget::Step AudioBudget::step(double forEstimate) {
  for (const auto& row : ladder) {
    if (row.below > forEstimate) return row.step;
  }
  return full;
}

// The full step has no row and gets the index one past the last.
int AudioBudget::indexOf(const Step& step) {
  for (size_t i = 0; i < ladder.size(); ++i) {
    if (ladder[i].step == step) return static_cast<int>(i);
  }
  return static_cast<int>(ladder.size());
}

double AudioBudget::reserve(double bitrate, int64_t redundancy, double frameMillis) {
  if (bitrate <= 0) return 0;
  constexpr double perDatagram = overheadBytes + viewer_protocol::AudioPacketHeader::encodedSize;
  return bitrate * static_cast<double>(redundancy + 1) + (1000.0 / frameMillis) * perDatagram * 8;
}

bool AudioBudget::update(double estimate, double nowMillis) {
  const int down = indexOf(step(estimate));
  // Going up needs 15% to spare: the 32,000 row is left below 350,000 but entered from 16,000 only
  // at about 402,500.
  const int up = indexOf(step(estimate / upMargin));
  const int current = indexOf(step_);
  int target = current;
  if (down < current) {
    target = down;
  } else if (up > current) {
    target = up;
  }
  if (target == current) return false;
  // The wait holds for steps down too; the first change is exempt.
  if (lastChange_ && nowMillis - *lastChange_ < minIntervalMillis) return false;
  step_ = target < static_cast<int>(ladder.size()) ? ladder[static_cast<size_t>(target)].step : full;
  lastChange_ = nowMillis;
  return true;
}

}  // namespace halvern::media_transport
