/*
 * Smooths the delay error and turns it into a clamped rate correction from a proportional and an
 * integral part.
 */
#include "media-transport/DriftController.hpp"

#include <algorithm>

namespace halvern::media_transport {

void DriftController::update(double errorMicros, double dt, bool frozen) {
  const double e = errorMicros / 1000;
  // The first error is taken unsmoothed: 2000 µs with dt 0 and the default gains gives 600 ppm.
  if (!primed_) {
    smoothedErrorMillis_ = e;
    primed_ = true;
  } else if (dt > 0) {
    smoothedErrorMillis_ += (e - smoothedErrorMillis_) * std::min(dt / smoothingSeconds, 1.0);
  }
  if (!frozen && dt > 0) {
    // Clamping the sum itself bounds how much a long one-sided error can leave to unwind.
    accumulated_ = std::clamp(accumulated_ + dt * integral * smoothedErrorMillis_, -limitPPM, limitPPM);
  }
  outputPPM_ = std::clamp(proportional * smoothedErrorMillis_ + accumulated_, -limitPPM, limitPPM);
}

}  // namespace halvern::media_transport
