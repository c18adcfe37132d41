#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <optional>

namespace halvern::media_transport::detail {

// One padding or burst probe: what it planned, and the delivered rates of
// the reports that arrived while it ran (the first 32).
class RunningProbe {
 public:
  static RunningProbe padding(double start, double rate, double base, double millis, double queue) {
    return RunningProbe(start, rate, base, millis, queue, false);
  }
  // A burst pads nothing: it is stopped from the start.
  static RunningProbe burstFrame(double start, double rate, double base, double millis, double queue) {
    return RunningProbe(start, rate, base, millis, queue, true);
  }

  // A padding probe a burst frame takes over: stretched to cover the frame.
  void becomeBurst(double now, double plannedMillis, double queueNow) {
    millis = std::max(millis, plannedMillis + (now - start));
    stopped = true;
    burst = true;
    peakQueue = queueNow;
  }

  // One report's delivery during the probe.
  void record(uint32_t receivedBytes, double intervalMillis, double now);
  [[nodiscard]] bool settling(double now, double settleMillis) const { return now < start + millis + settleMillis; }
  // What the path carried during the probe, without audio: the second
  // highest report when the probe spanned three report spacings, else the
  // highest; for a burst, no more than the mean of the reports from the
  // first to the last that reached half the base rate (0 when none did).
  [[nodiscard]] double delivered(double reportSpacingMillis) const;
  [[nodiscard]] int64_t reports() const { return count_; }

  double start = 0;
  double rate = 0;
  double base = 0;
  double millis = 0;
  double queue = 0;  // queue when it started
  bool stopped = false;
  bool burst = false;
  double peakQueue = 0;  // highest queue seen while a burst runs

 private:
  RunningProbe(double start_, double rate_, double base_, double millis_, double queue_, bool burst_)
      : start(start_), rate(rate_), base(base_), millis(millis_), queue(queue_), stopped(burst_), burst(burst_),
        peakQueue(queue_) {}

  std::array<double, 32> rates_{};
  int64_t count_ = 0;
};

// When the next padding probe may start: a short wait after a success, a
// doubling one (at least 2 s) after each failure, which also lowers the
// next probe's gain.
class ProbeSchedule {
 public:
  [[nodiscard]] bool due(double now) const { return now >= next_.value_or(0); }
  [[nodiscard]] double gain(double probeGain, double intervalMillis) const {
    return backoff_ > intervalMillis ? 1 + 0.25 * (probeGain - 1) : probeGain;
  }
  void succeeded(double now, double intervalMillis) {
    backoff_ = intervalMillis;
    next_ = now + intervalMillis;
  }
  void failed(double now, double maxIntervalMillis) {
    backoff_ = std::min(std::max(2 * backoff_, 2000.0), maxIntervalMillis);
    next_ = now + backoff_;
  }
  [[nodiscard]] double backoffMillis() const { return backoff_; }

 private:
  std::optional<double> next_;
  double backoff_ = 0;
};

}  // namespace halvern::media_transport::detail
