/*
 * Paces frames by keeping the next due time and moving it on with each accepted frame. admit holds
 * back a frame that comes too early, and due later releases it; both accept through the same path,
 * which clears the held and expedite marks.
 */
#include "media-transport/FrameRateLimiter.hpp"

#include <algorithm>

namespace halvern::media_transport {

FrameRateLimiter::FrameRateLimiter(int64_t maxFPS) : fps_(std::max<int64_t>(maxFPS, 1)), maxFPS_(fps_) {}

void FrameRateLimiter::setFPS(int64_t fps) { fps_ = std::min(std::max<int64_t>(fps, 1), maxFPS_); }

void FrameRateLimiter::expedite() {
  if (fps_ < maxFPS_) echo_ = true;
}

// At 30 fps the interval is 33333 µs and the tolerance 4000 µs. An expedited frame needs only half
// an interval, 16666 µs, since the last one. At the full rate nothing is too early.
bool FrameRateLimiter::tooEarly(uint64_t nowMicros) const {
  const uint64_t c = interval();
  const uint64_t early = std::min<uint64_t>(c / 4, 4000);
  return fps_ < maxFPS_ && last_ && nowMicros + early < nextDue_ && (!echo_ || nowMicros < *last_ + c / 2);
}

bool FrameRateLimiter::admit(uint64_t nowMicros) {
  if (tooEarly(nowMicros)) {
    pending_ = true;
    return false;
  }
  accept(nowMicros);
  return true;
}

bool FrameRateLimiter::due(uint64_t nowMicros) {
  if (!pending_ || !last_ || tooEarly(nowMicros)) return false;
  accept(nowMicros);
  return true;
}

void FrameRateLimiter::accept(uint64_t nowMicros) {
  const uint64_t c = interval();
  const uint64_t early = std::min<uint64_t>(c / 4, 4000);
  // A frame let through early by expedite restarts the cadence from its own time.
  if (echo_ && nowMicros + early < nextDue_) {
    nextDue_ = nowMicros + c;
  } else {
    // Keep the cadence unless a whole interval was missed.
    nextDue_ = nowMicros >= nextDue_ + c ? nowMicros + c : nextDue_ + c;
  }
  last_ = nowMicros;
  pending_ = false;
  echo_ = false;
}

}  // namespace halvern::media_transport
