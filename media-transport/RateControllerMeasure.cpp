// The measurement side of the rate controller: rate averages, one-way and
// queueing delay, the delay-trend detector and the loss window.
#include "media-transport/RateController.hpp"

#include <algorithm>
#include <bit>
#include <cmath>

namespace halvern::media_transport {
namespace {

constexpr double kFrameSpacingMillis = 1000.0 / 60.0;

// Difference of two wrapping µs stamps, read as a signed 32-bit value.
double stampDelta(uint32_t a, uint32_t b) { return static_cast<double>(static_cast<int32_t>(a - b)); }

int32_t seqDelta(uint32_t a, uint32_t b) { return static_cast<int32_t>(a - b); }

void slide(double& previous, double& current, double& since, double now, double window, double value) {
  if (now - since >= window / 2) {
    previous = current;
    since = now;
    current = std::numeric_limits<double>::infinity();
  }
  current = std::min(current, value);
}

}  // namespace

double RateController::average(double old, double sample, double dt, double tau) const {
  const double keep = std::pow(0.7, dt / tau);
  return old * keep + sample * (1 - keep);
}

double RateController::smoothedQueue() const {
  if (!minDelay_) return 0;
  return std::max(smoothedOneWay_ - *minDelay_, 0.0);
}

double RateController::queueingDelayMillis() const {
  if (!minDelay_) return 0;
  if (relay()) {
    const double m = std::min(recentMinBuckets_.current, recentMinBuckets_.previous);
    if (std::isinf(m)) return 0;
    return std::max(m - *minDelay_, 0.0);
  }
  return std::max(smoothedOneWay_ - *minDelay_, 0.0);
}

double RateController::noteSkipped(int64_t bytes) {
  skippedBytesSinceReport_ += static_cast<double>(bytes);
  return skippedBytesSinceReport_;
}

double RateController::noteDeferred(int64_t bytes) { return noteSkipped(bytes); }

void RateController::updateSendRate(std::optional<double> previousReport, double now) {
  if (previousReport && now > *previousReport) {
    const double dt = now - *previousReport;
    const double seconds = dt / 1000;
    const double sendSample = sentBytesSinceReport_ * 8 / seconds;
    const double skipSample = skippedBytesSinceReport_ * 8 / seconds;
    const double fast = config_.rateSmoothingMillis;
    const double slow = config_.relayRateSmoothingMillis;
    sendRate_ = sendRateKnown_ ? average(sendRate_, sendSample, dt, fast) : sendSample;
    sendRateLong_ = average(sendRateLong_, sendSample, dt, slow);
    skipRate_ = sendRateKnown_ ? average(skipRate_, skipSample, dt, fast) : skipSample;
    skipRateLong_ = average(skipRateLong_, skipSample, dt, slow);
    const double offered = sendSample + skipSample;
    offeredSlow_ = sendRateKnown_ ? average(offeredSlow_, offered, dt, 100) : offered;
    skipShareSlow_ = average(skipShareSlow_, offered > 0 ? skipSample / offered : 0.0, dt, 300);
    sendRateKnown_ = true;
  }
  sentBytesSinceReport_ = 0;
  skippedBytesSinceReport_ = 0;
}

void RateController::updateReceiveRate(const viewer_protocol::TransportFeedback& report) {
  if (report.intervalMillis == 0) return;
  const double dt = report.intervalMillis;
  const double sample = static_cast<double>(report.receivedBytes) * 8 / (dt / 1000);
  const double fast = config_.rateSmoothingMillis;
  receiveRate_ = receiveRate_ == 0 ? sample : average(receiveRate_, sample, dt, fast);
  receiveRateSlow_ = average(receiveRateSlow_, sample, dt, 100);
  receiveRateSettled_ = average(receiveRateSettled_, sample, dt, fast);
  receiveRateLong_ = average(receiveRateLong_, sample, dt, config_.relayRateSmoothingMillis);
}

void RateController::updateDelaySample(const viewer_protocol::DelaySample& sample, double now) {
  const uint32_t s = sample.sendTimeMicros;
  const uint32_t r = sample.receiveTimeMicros;
  if (routeBoundary_) {
    if (now >= routeBoundaryUntil_) {
      routeBoundary_.reset();
    } else if (seqDelta(s, *routeBoundary_) < 0) {
      return;  // sent on the previous route
    }
  }

  const uint32_t raw = r - s;
  if (!oneWayBase_) oneWayBase_ = raw;
  const double d = stampDelta(raw, *oneWayBase_) / 1000;
  double spacing = kFrameSpacingMillis;
  if (previous_) {
    const double f = stampDelta(r, previous_->receiveTimeMicros) / 1000;
    spacing = f >= 1000 ? 1000 : std::max(f, kFrameSpacingMillis);
  }
  if (!minDelay_) {
    smoothedOneWay_ = d;
  } else {
    const double g = std::pow(0.8, spacing / kFrameSpacingMillis);
    delaySpread_ = 0.95 * delaySpread_ + 0.05 * std::abs(d - smoothedOneWay_);
    smoothedOneWay_ = d * (1 - g) + g * smoothedOneWay_;
  }

  slide(minBuckets_.previous, minBuckets_.current, minBuckets_.since, now, config_.minDelayWindowMillis, d);
  slide(longMinBuckets_.previous, longMinBuckets_.current, longMinBuckets_.since, now, config_.longMinDelayWindowMillis,
        d);
  slide(recentMinBuckets_.previous, recentMinBuckets_.current, recentMinBuckets_.since, now,
        config_.relayQueueWindowMillis, d);

  double m = std::min(minBuckets_.current, minBuckets_.previous);
  const double longMin = std::min(longMinBuckets_.current, longMinBuckets_.previous);
  // Right after a loss cut a queue that filled the short window shows up
  // against the long minimum.
  if (lastLossReaction_ && now - *lastLossReaction_ < config_.lossRevealsQueueMillis &&
      m - longMin > config_.standingQueueMillis) {
    m = longMin;
  }
  minDelay_ = m;

  if (previous_) {
    const double sendDelta = stampDelta(s, previous_->sendTimeMicros) / 1000;
    const double arrivalDelta = stampDelta(r, previous_->receiveTimeMicros) / 1000;
    if (sendDelta >= 0 && arrivalDelta >= 0) {
      deltaCount_ += 1;
      accumulatedDelay_ += arrivalDelta - sendDelta;
      smoothedDelay_ = config_.smoothing * smoothedDelay_ + (1 - config_.smoothing) * accumulatedDelay_;
      elapsedArrival_ += arrivalDelta;
      window_.push_back({elapsedArrival_, smoothedDelay_});
      const auto limit = static_cast<size_t>(std::max<int64_t>(config_.trendlineWindow, 0));
      if (window_.size() > limit) window_.erase(window_.begin(), window_.end() - static_cast<ptrdiff_t>(limit));
      double slope = 0;
      if (window_.size() >= 2) {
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
        slope = den == 0 ? 0.0 : num / den;
      }
      const double trend = slope * static_cast<double>(std::min<int64_t>(deltaCount_, 60)) * config_.trendGain;
      if (deltaCount_ >= 60) {
        trendNoise_ = std::abs(trend) > trendNoise_ ? trendNoise_ * 1.02 : trendNoise_ / 1.02;
        trendNoise_ = std::clamp(trendNoise_, 0.01, 1000.0);
      }
      detectTrend(trend, sendDelta, now);
    }
  }
  previous_ = sample;
}

void RateController::detectTrend(double trend, double sendDelta, double now) {
  double limit = threshold_;
  const double noisy = config_.trendNoiseFactor * trendNoise_;
  if (delaySpread_ > config_.trendNoiseSpreadMillis && threshold_ <= noisy &&
      queueingDelayMillis() <= config_.standingQueueMillis) {
    limit = noisy;
  }
  if (trend > limit) {
    overuseTime_ += sendDelta;
    overuseCount_ += 1;
    if (overuseTime_ > 10 && overuseCount_ >= 2 && trend >= previousTrend_) {
      signal_ = Signal::overuse;
      overuseTime_ = 0;
      overuseCount_ = 0;
    }
  } else {
    signal_ = trend < -limit ? Signal::underuse : Signal::normal;
    overuseTime_ = 0;
    overuseCount_ = 0;
  }
  previousTrend_ = trend;

  const double size = std::abs(trend);
  if (size <= threshold_ + 15) {
    const double k = size < threshold_ ? 0.039 : 0.0087;
    const double step = std::min(now - lastThresholdUpdate_.value_or(now), 100.0);
    threshold_ = std::clamp(threshold_ + (size - threshold_) * k * step, 6.0, 600.0);
  }
  lastThresholdUpdate_ = now;
  // Relayed paths add their own queueing; their delay trend is not a signal.
  if (relay()) signal_ = Signal::normal;
}

void RateController::resetTrend() {
  previous_.reset();
  accumulatedDelay_ = 0;
  smoothedDelay_ = 0;
  elapsedArrival_ = 0;
  window_.clear();
  deltaCount_ = 0;
  signal_ = Signal::normal;
  overuseTime_ = 0;
  previousTrend_ = 0;
  overuseCount_ = 0;
}

void RateController::emptyLossWindow() { lossWindow_ = LossWindow{}; }

void RateController::updateLossWindow(const viewer_protocol::TransportFeedback& report, double now, bool gap) {
  const uint32_t n = report.highestFrameSeq;
  const int64_t rd = report.receivedDatagrams;
  freshLoss_ = false;
  const auto finish = [&] { lastHighestSeq_ = n; };

  if (!lastHighestSeq_) {
    receivedWithoutNewFrame_ = rd;
    return finish();
  }
  if (gap) {
    receivedWithoutNewFrame_ = 0;
    return finish();
  }
  const uint32_t b = *lastHighestSeq_;
  if (seqDelta(n, b) <= 0) {  // frame numbers wrap
    receivedWithoutNewFrame_ += rd;
    return finish();
  }
  const SentFrame& newest = sentDatagrams_[n % 256];
  if (lossBoundarySeq_) {
    const uint32_t d = *lossBoundarySeq_;
    receivedWithoutNewFrame_ = newest.seq == n ? std::min(rd, newest.count) : 0;
    if (seqDelta(n, d) < 2) return finish();
    lossBoundarySeq_.reset();
    if (seqDelta(b, d) < 1) return finish();
  }

  int64_t sum = 0;
  if (n - b <= 256) {
    for (uint32_t seq = b; seq != n; ++seq) {
      const SentFrame& slot = sentDatagrams_[seq % 256];
      if (slot.seq == seq) sum += slot.count;
    }
  }
  uint64_t bits = report.lostFrameBitmap;
  if (givenUpFloorSeq_) {
    const int32_t k = seqDelta(n, *givenUpFloorSeq_);
    if (k < 1) {
      bits = 0;
    } else if (k <= 63) {
      bits &= (uint64_t{1} << k) - 1;
    }
  }
  const auto frames = static_cast<int64_t>(n - b);
  lossWindow_.frames += frames;
  lossWindow_.unrecovered += std::popcount(bits);
  if (sum >= 1) {
    lossWindow_.expected += sum;
    lossWindow_.received += receivedWithoutNewFrame_ + rd;
  } else {
    // No datagram counts known: frames serve as the unit.
    lossWindow_.expected += frames;
    lossWindow_.received += frames - std::popcount(report.lostFrameBitmap);
  }
  if (!lossWindow_.start) lossWindow_.start = now;
  lossWindow_.millis += report.intervalMillis;

  const bool judged = (lossWindow_.expected >= 50 &&
                       (lossWindow_.millis >= 50 || queueingDelayMillis() > config_.standingQueueMillis)) ||
                      (now - *lossWindow_.start >= 1000 && lossWindow_.expected >= 10);
  if (!judged) {
    receivedWithoutNewFrame_ = 0;
    return finish();
  }
  lossFraction_ =
      std::clamp(1 - static_cast<double>(lossWindow_.received) / static_cast<double>(lossWindow_.expected), 0.0, 1.0);
  unrecoveredFraction_ = lossWindow_.frames >= 1
                             ? static_cast<double>(lossWindow_.unrecovered) / static_cast<double>(lossWindow_.frames)
                             : 0.0;
  freshLoss_ = true;
  if (busyOpen_) busyLoss_ = lossFraction_;
  int64_t carry = 0;
  if (sum >= 1 && newest.seq == n) {
    carry = std::clamp<int64_t>(lossWindow_.received - lossWindow_.expected, 0, newest.count);
  }
  lossWindow_ = LossWindow{};
  lossWindow_.received = carry;
  receivedWithoutNewFrame_ = 0;
  finish();
}

void RateController::decayIdle(const viewer_protocol::TransportFeedback& report, double now) {
  if (sentBytesSinceReport_ != 0 || skippedBytesSinceReport_ != 0) return;
  if (report.receivedBytes != 0 || !report.samples.empty()) return;
  if (!lastReport_ || now <= *lastReport_ || !minDelay_ || !(*minDelay_ < smoothedOneWay_)) return;
  // A quiet path is assumed to drain its queue.
  smoothedOneWay_ =
      *minDelay_ + (smoothedOneWay_ - *minDelay_) * std::pow(0.8, (now - *lastReport_) / kFrameSpacingMillis);
}

void RateController::updateReportSpacing(const viewer_protocol::TransportFeedback& report) {
  if (report.intervalMillis == 0) return;
  reportSpacingMillis_ = 0.2 * std::min(static_cast<double>(report.intervalMillis), 250.0) + 0.8 * reportSpacingMillis_;
}

}  // namespace halvern::media_transport
