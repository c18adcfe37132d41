/*
 * Keeps an exponentially decaying sum of frames in rate_, which noteFrame feeds and classify
 * compares with two thresholds.
 */
#include "media-transport/CaptureActivity.hpp"

#include <cmath>

namespace halvern::media_transport {

double CaptureActivity::noteFrame(uint64_t nowMicros) {
  if (last_ && *last_ < nowMicros) {
    rate_ *= std::exp(-static_cast<double>(nowMicros - *last_) / timeConstantMicros_);
  }
  // With the one-second constant each frame adds 1.0, so a steady 30 fps levels off near 30.
  rate_ += 1'000'000.0 / timeConstantMicros_;
  last_ = nowMicros;
  if (!first_) first_ = nowMicros;
  return rate_;
}

double CaptureActivity::rate(uint64_t atMicros) const {
  // A time at or before the last frame gets the rate undecayed, which also keeps the unsigned
  // difference from wrapping.
  if (!last_ || *last_ >= atMicros) return rate_;
  return rate_ * std::exp(-static_cast<double>(atMicros - *last_) / timeConstantMicros_);
}

bool CaptureActivity::isSettled(uint64_t nowMicros) const {
  return first_ && nowMicros >= *first_ && static_cast<double>(nowMicros - *first_) >= timeConstantMicros_;
}

VideoContent CaptureActivity::classify(uint64_t nowMicros) {
  if (!isSettled(nowMicros)) return content_;
  const double r = rate(nowMicros);
  if (r < stillBelow_) {
    content_ = VideoContent::still;
  } else if (r > movingAbove_) {
    content_ = VideoContent::moving;
  }
  return content_;
}

}  // namespace halvern::media_transport
