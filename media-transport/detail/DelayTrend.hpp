#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "media-transport/RateControllerConfig.hpp"
#include "viewer-protocol/DelaySample.hpp"

namespace halvern::media_transport::detail {

enum class DelaySignal { normal, overuse, underuse };

// The delay-trend detector: a least-squares slope over the smoothed
// accumulated delay growth of consecutive samples, compared with an
// adaptive threshold. Overuse needs more than 10 ms of send time over the
// threshold on at least two samples with a trend that is not falling.
// A plain value; the tunables are passed in because the route changes them.
class DelayTrend {
 public:
  explicit DelayTrend(const RateControllerConfig& config);

  // One delay sample at now (ms). jittery: the delay spread is above the
  // noise bound and the queue is short, so the noise threshold may apply.
  // relay: relayed paths keep the signal normal.
  void add(const viewer_protocol::DelaySample& sample, double now, bool jittery, bool relay,
           const RateControllerConfig& config);
  // Forgets the samples and the signal; keeps the threshold and the noise.
  void reset();
  // Route change: the noise estimate starts again.
  void restartNoise() { trendNoise_ = 1.0; }

  [[nodiscard]] const std::optional<viewer_protocol::DelaySample>& previous() const { return previous_; }
  [[nodiscard]] DelaySignal signal() const { return signal_; }
  void setSignal(DelaySignal signal) { signal_ = signal; }
  [[nodiscard]] double threshold() const { return threshold_; }
  [[nodiscard]] double trendNoise() const { return trendNoise_; }

 private:
  struct Point {
    double x = 0;
    double y = 0;
  };

  [[nodiscard]] double slope() const;
  void detect(double trend, double sendDelta, double now, bool jittery, bool relay, const RateControllerConfig& config);

  std::optional<viewer_protocol::DelaySample> previous_;
  double accumulatedDelay_ = 0;
  double smoothedDelay_ = 0;
  double elapsedArrival_ = 0;
  std::vector<Point> window_;
  int64_t deltaCount_ = 0;
  double threshold_;
  std::optional<double> lastThresholdUpdate_;
  double overuseTime_ = 0;
  int64_t overuseCount_ = 0;
  double previousTrend_ = 0;
  double trendNoise_ = 1.0;
  DelaySignal signal_ = DelaySignal::normal;
};

}  // namespace halvern::media_transport::detail
