#pragma once

#include <algorithm>
#include <optional>

#include "media-transport/detail/SlidingMinimum.hpp"

namespace halvern::media_transport::detail {

// The cap a limited path leaves on the target: the peak delivered rate over
// a sliding window, and, once the path is found limited, that peak recorded
// with the time. The cap holds for a while unless the path stays clean long
// enough to lift it.
class DeliveredCeiling {
 public:
  void noteDelivered(double bitsPerSecond, double now, double windowMillis) {
    peaks_.add(bitsPerSecond, now, windowMillis);
  }
  [[nodiscard]] double peak() const { return peaks_.value(); }

  // The path is limited now: record the peak.
  void set(double now) {
    since_ = now;
    rate_ = peak();
  }
  [[nodiscard]] bool holds(double now, double holdMillis) const { return since_ && now - *since_ < holdMillis; }
  // The peak the held ceiling is measured from, with the capacity estimate.
  [[nodiscard]] double heldPeak(std::optional<double> capacity) const {
    double p = std::max({peaks_.previous(), rate_, peaks_.current()});
    return capacity ? std::max(p, *capacity) : p;
  }

  // The path was clean at now: after releaseMillis of it the ceiling lifts.
  void noteClean(double now, double releaseMillis) {
    if (!cleanSince_) cleanSince_ = now;
    if (now - *cleanSince_ >= releaseMillis) since_.reset();
  }
  void noteNotClean() { cleanSince_.reset(); }

  // A new path: no peak, no ceiling.
  void restart(double now) {
    peaks_.restart(now);
    since_.reset();
    rate_ = 0;
  }

 private:
  SlidingMaximum peaks_;
  std::optional<double> since_;
  double rate_ = 0;
  std::optional<double> cleanSince_;
};

}  // namespace halvern::media_transport::detail
