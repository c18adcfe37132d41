/*
 * Detects a growing queue on the path from how much later samples arrive than their send spacing
 * explains. add turns each pair of neighbouring samples into a smoothed point, slope fits a line
 * through the window, and detect compares the scaled slope with the threshold, sets the signal and
 * then adapts the threshold. The sample before is kept as state, so samples must be added in
 * sequence.
 */
#include "media-transport/detail/DelayTrend.hpp"

#include <algorithm>
#include <cmath>

namespace halvern::media_transport::detail {
namespace {

// Difference of two wrapping µs stamps in ms, read as a signed 32-bit value.
double deltaMillis(uint32_t a, uint32_t b) { return static_cast<double>(static_cast<int32_t>(a - b)) / 1000; }

constexpr int64_t kFullGainDeltas = 60;

}  // namespace

DelayTrend::DelayTrend(const RateControllerConfig& config) : threshold_(config.initialThreshold) {
  // The spare entry is there because add appends a point before it trims the window.
  window_.reserve(static_cast<size_t>(std::max<int64_t>(config.trendlineWindow, 0)) + 1);
}

void DelayTrend::reset() {
  previous_.reset();
  accumulatedDelay_ = 0;
  smoothedDelay_ = 0;
  elapsedArrival_ = 0;
  window_.clear();
  deltaCount_ = 0;
  signal_ = DelaySignal::normal;
  overuseTime_ = 0;
  previousTrend_ = 0;
  overuseCount_ = 0;
}

double DelayTrend::slope() const {
  if (window_.size() < 2) return 0;
  double mx = 0;
  double my = 0;
  for (const Point& p : window_) {
    mx += p.x;
    my += p.y;
  }
  mx /= static_cast<double>(window_.size());
  my /= static_cast<double>(window_.size());
  double num = 0;
  double den = 0;
  for (const Point& p : window_) {
    num += (p.x - mx) * (p.y - my);
    den += (p.x - mx) * (p.x - mx);
  }
  // Points that share one arrival time have no slope; zero avoids the division.
  return den == 0 ? 0.0 : num / den;
}

void DelayTrend::add(const viewer_protocol::DelaySample& sample, double now, bool jittery, bool relay,
                     const RateControllerConfig& config) {
  if (previous_) {
    const double sendDelta = deltaMillis(sample.sendTimeMicros, previous_->sendTimeMicros);
    const double arrivalDelta = deltaMillis(sample.receiveTimeMicros, previous_->receiveTimeMicros);
    // A reordered sample moves no trend point.
    if (sendDelta >= 0 && arrivalDelta >= 0) {
      deltaCount_ += 1;
      // Packets sent 20 ms apart that arrive 25 ms apart add 5 ms; a later pair arriving closer
      // together takes it off again.
      accumulatedDelay_ += arrivalDelta - sendDelta;
      smoothedDelay_ = config.smoothing * smoothedDelay_ + (1 - config.smoothing) * accumulatedDelay_;
      elapsedArrival_ += arrivalDelta;
      window_.push_back({elapsedArrival_, smoothedDelay_});
      const auto limit = static_cast<size_t>(std::max<int64_t>(config.trendlineWindow, 0));
      if (window_.size() > limit) window_.erase(window_.begin(), window_.end() - static_cast<ptrdiff_t>(limit));
      // The gain grows with the number of deltas up to 60, so after 15 the same slope weighs a
      // quarter as much and a young window rarely signals.
      const double trend =
          slope() * static_cast<double>(std::min(deltaCount_, kFullGainDeltas)) * config.trendGain;
      if (deltaCount_ >= kFullGainDeltas) {
        // Moves by a factor of 1.02 whatever the size of the trend, so a single spike barely
        // shifts the noise level.
        trendNoise_ = std::abs(trend) > trendNoise_ ? trendNoise_ * 1.02 : trendNoise_ / 1.02;
        trendNoise_ = std::clamp(trendNoise_, 0.01, 1000.0);
      }
      detect(trend, sendDelta, now, jittery, relay, config);
    }
  }
  // Also replaced after a reordered sample, so the next difference is taken from that one.
  previous_ = sample;
}

void DelayTrend::detect(double trend, double sendDelta, double now, bool jittery, bool relay,
                        const RateControllerConfig& config) {
  double limit = threshold_;
  const double noisy = config.trendNoiseFactor * trendNoise_;
  // Noise can only raise the limit, never lower it below the threshold.
  if (jittery && threshold_ <= noisy) limit = noisy;
  if (trend > limit) {
    // At 5 ms of send time per sample, the sum passes 10 ms on the third one over the limit. Until
    // then the signal keeps its earlier value.
    overuseTime_ += sendDelta;
    overuseCount_ += 1;
    if (overuseTime_ > 10 && overuseCount_ >= 2 && trend >= previousTrend_) {
      signal_ = DelaySignal::overuse;
      overuseTime_ = 0;
      overuseCount_ = 0;
    }
  } else {
    signal_ = trend < -limit ? DelaySignal::underuse : DelaySignal::normal;
    overuseTime_ = 0;
    overuseCount_ = 0;
  }
  previousTrend_ = trend;

  const double size = std::abs(trend);
  // Spikes more than 15 above the threshold do not drag it along. It falls faster than it rises:
  // over 20 ms, a size of 20 moves a threshold of 12 up by about 1.4, and a size of 7 moves it
  // down by 3.9.
  if (size <= threshold_ + 15) {
    const double k = size < threshold_ ? 0.039 : 0.0087;
    const double step = std::min(now - lastThresholdUpdate_.value_or(now), 100.0);
    threshold_ = std::clamp(threshold_ + (size - threshold_) * k * step, 6.0, 600.0);
  }
  lastThresholdUpdate_ = now;
  // Relayed paths add their own queueing; their delay trend is not a signal.
  if (relay) signal_ = DelaySignal::normal;
}

}  // namespace halvern::media_transport::detail
