#include "capture/IdleRefinement.hpp"

#include <algorithm>

namespace halvern::capture {

void IdleRefinement::noteSubmitted(uint64_t nowMicros, bool refinement) {
  if (refinement) {
    ++passes_;
    ++totalPasses_;
    lastPassMicros_ = nowMicros;
    return;
  }
  lastPictureMicros_ = nowMicros;
  passes_ = 0;
  settled_ = false;
  largestPass_ = 0;
  smallPasses_ = 0;
}

void IdleRefinement::notePassOutput(int bytes) {
  if (bytes < config_.settledBytes) {
    // Small passes count only once an earlier pass was clearly large:
    // a picture whose passes are all small runs to maxPasses.
    if (static_cast<long long>(largestPass_) < 4LL * config_.settledBytes) {
      smallPasses_ = 0;
    } else if (++smallPasses_ > 1) {
      settled_ = true;
    }
  } else {
    smallPasses_ = 0;
  }
  largestPass_ = std::max(largestPass_, bytes);
}

bool IdleRefinement::due(uint64_t nowMicros) const {
  if (!lastPictureMicros_ || settled_ || passes_ >= config_.maxPasses) return false;
  if (passes_ == 0) return nowMicros - *lastPictureMicros_ >= config_.idleMicros;
  return nowMicros - lastPassMicros_ >= config_.intervalMicros;
}

}  // namespace halvern::capture
