// The measurement side of the rate controller: rate averages, one-way and
// queueing delay, the delay-trend detector and the loss window.
#include "media-transport/RateController.hpp"

#include <algorithm>
#include <cmath>

namespace halvern::media_transport {
namespace {

// One frame period at 60 frames per second, about 16.7 ms. It is the unit of the delay smoothing
// exponents and the smallest spacing updateDelaySample uses.
constexpr double kFrameSpacingMillis = 1000.0 / 60.0;

// Difference of two wrapping µs stamps, read as a signed 32-bit value.
double stampDelta(uint32_t a, uint32_t b) { return static_cast<double>(static_cast<int32_t>(a - b)); }

// The subtraction wraps and the signed reading restores the order: a = 5 and b = 0xFFFFFFFB give
// 10, so a counts as later. This holds while the stamps lie less than 2^31 apart.
int32_t seqDelta(uint32_t a, uint32_t b) { return static_cast<int32_t>(a - b); }

}  // namespace

// The old value keeps 70 % of its weight for each tau that passes: 0.7 after dt = tau, 0.49 after
// 2 * tau. Scaling by dt makes uneven report intervals weigh correctly. tau must not be zero.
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
  // On a relay the queue is judged by the lowest sample of a recent window, so single late samples
  // do not count as queue. An infinite minimum is read as no queue.
  if (relay()) {
    const double m = recentMinBuckets_.value();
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

// Turns the byte counters into bits per second over the time since the previous report: 25,000
// bytes in 50 ms are 4 Mbit/s.
void RateController::updateSendRate(std::optional<double> previousReport, double now) {
  if (previousReport && now > *previousReport) {
    const double dt = now - *previousReport;
    const double seconds = dt / 1000;
    const double sendSample = sentBytesSinceReport_ * 8 / seconds;
    const double skipSample = skippedBytesSinceReport_ * 8 / seconds;
    const double fast = config_.rateSmoothingMillis;
    const double slow = config_.relayRateSmoothingMillis;
    // The first measured interval seeds the fast averages outright. The long averages and the skip
    // share always blend with the value they already hold.
    sendRate_ = sendRateKnown_ ? average(sendRate_, sendSample, dt, fast) : sendSample;
    sendRateLong_ = average(sendRateLong_, sendSample, dt, slow);
    skipRate_ = sendRateKnown_ ? average(skipRate_, skipSample, dt, fast) : skipSample;
    skipRateLong_ = average(skipRateLong_, skipSample, dt, slow);
    const double offered = sendSample + skipSample;
    offeredSlow_ = sendRateKnown_ ? average(offeredSlow_, offered, dt, 100) : offered;
    skipShareSlow_ = average(skipShareSlow_, offered > 0 ? skipSample / offered : 0.0, dt, 300);
    sendRateKnown_ = true;
  }
  // The counters are cleared even when no rate could be computed, so bytes from an interval of
  // unknown length never enter the next sample.
  sentBytesSinceReport_ = 0;
  skippedBytesSinceReport_ = 0;
}

void RateController::updateReceiveRate(const viewer_protocol::TransportFeedback& report) {
  if (report.intervalMillis == 0) return;
  const double dt = report.intervalMillis;
  const double sample = static_cast<double>(report.receivedBytes) * 8 / (dt / 1000);
  const double fast = config_.rateSmoothingMillis;
  // A rate of zero counts as unset and takes the sample whole, while receiveRateSettled_ climbs
  // with the same time constant. With dt equal to it, a first 4 Mbit/s sample gives 4 here and,
  // from zero, 1.2 there.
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
  // The two stamps come from different clocks, so only changes against the first difference mean
  // anything. With a base of 5,000,000 a raw value of 5,012,000 reads as 12 ms, and d can be
  // negative.
  if (!oneWayBase_) oneWayBase_ = raw;
  const double d = stampDelta(raw, *oneWayBase_) / 1000;
  double spacing = kFrameSpacingMillis;
  if (const auto& previous = trend_.previous()) {
    const double f = stampDelta(r, previous->receiveTimeMicros) / 1000;
    spacing = f >= 1000 ? 1000 : std::max(f, kFrameSpacingMillis);
  }
  if (!minDelay_) {
    smoothedOneWay_ = d;
  } else {
    // One frame period keeps 0.8 of the old delay and two keep 0.64, so sparse samples move the
    // average as far as dense ones would.
    const double g = std::pow(0.8, spacing / kFrameSpacingMillis);
    // The spread measures the distance from the old average, so it must be updated before
    // smoothedOneWay_ is.
    delaySpread_ = 0.95 * delaySpread_ + 0.05 * std::abs(d - smoothedOneWay_);
    smoothedOneWay_ = d * (1 - g) + g * smoothedOneWay_;
  }

  minBuckets_.add(d, now, config_.minDelayWindowMillis);
  longMinBuckets_.add(d, now, config_.longMinDelayWindowMillis);
  recentMinBuckets_.add(d, now, config_.relayQueueWindowMillis);

  double m = minBuckets_.value();
  const double longMin = longMinBuckets_.value();
  // Right after a loss cut a queue that filled the short window shows up
  // against the long minimum.
  if (lastLossReaction_ && now - *lastLossReaction_ < config_.lossRevealsQueueMillis &&
      m - longMin > config_.standingQueueMillis) {
    m = longMin;
  }
  minDelay_ = m;

  // Samples count as noisy only while the queue is small, so a real standing queue is not
  // dismissed as jitter. The check needs the minDelay_ stored just above.
  const bool jittery = delaySpread_ > config_.trendNoiseSpreadMillis &&
                       queueingDelayMillis() <= config_.standingQueueMillis;
  trend_.add(sample, now, jittery, relay(), config_);
}

void RateController::resetTrend() { trend_.reset(); }

void RateController::decayIdle(const viewer_protocol::TransportFeedback& report, double now) {
  // updateSendRate zeroes both counters, so this test only tells a quiet interval from a busy one
  // before that call.
  if (sentBytesSinceReport_ != 0 || skippedBytesSinceReport_ != 0) return;
  if (report.receivedBytes != 0 || !report.samples.empty()) return;
  if (!lastReport_ || now <= *lastReport_ || !minDelay_ || !(*minDelay_ < smoothedOneWay_)) return;
  // A quiet path is assumed to drain its queue.
  smoothedOneWay_ =
      *minDelay_ + (smoothedOneWay_ - *minDelay_) * std::pow(0.8, (now - *lastReport_) / kFrameSpacingMillis);
}

void RateController::updateReportSpacing(const viewer_protocol::TransportFeedback& report) {
  if (report.intervalMillis == 0) return;
  // Capping the interval at 250 ms limits what one long pause can do: from 20 ms the average rises
  // to 66 ms at most.
  reportSpacingMillis_ = 0.2 * std::min(static_cast<double>(report.intervalMillis), 250.0) + 0.8 * reportSpacingMillis_;
}

}  // namespace halvern::media_transport
