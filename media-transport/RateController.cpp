/*
 * Turns feedback reports, silence and route changes into one target bitrate. onFeedback refreshes
 * the send, receive, delay and loss measurements first and then runs decide, which reads them
 * through small predicates such as isBottlenecked and idle. decide applies its steps in a fixed
 * order: queue drain, trend reaction or growth, capacity, loss cut, then the caps and the final
 * clamp, so a later step can override an earlier one. tick halves the target when reports stop,
 * and the next report starts a ramp back. setRoute swaps the configuration and forgets what was
 * learned about the old path.
 */
#include "media-transport/RateController.hpp"

#include <algorithm>
#include <cmath>

#include "media-transport/detail/Elapsed.hpp"

namespace halvern::media_transport {
namespace {

using detail::elapsedSince;

constexpr double kInfinity = std::numeric_limits<double>::infinity();
// A limitation must last this long before decide lowers the delivered peak, applies the tighter
// ceiling share, or accepts a bottleneck as grounds for a loss cut.
constexpr double kLimitedAfterMillis = 250;
constexpr double kOveruseSpacingMillis = 200;
constexpr double kLossSpacingMillis = 300;
constexpr double kRouteBoundaryMillis = 10'000;

}  // namespace

// Works on a copy. The two std::min calls mean a relay can lower these growth settings but not
// raise them: with the defaults the additive share becomes min(0.05, 0.25) = 0.05. Probing growth
// falls back to the ordinary increase.
RateController::Config RateController::Config::relayed() const {
  RateControllerConfig c = *this;
  c.additiveIncreaseShare = std::min(relayAdditiveIncreaseShare, additiveIncreaseShare);
  c.probeIncreasePerSecond = increasePerSecond;
  c.cleanQueueMillis = relayCleanQueueMillis;
  c.startupIncreasePerSecond = std::min(relayStartupIncreasePerSecond, startupIncreasePerSecond);
  c.holdQueueMillis = relayHoldQueueMillis;
  c.drainQueueMillis = relayDrainQueueMillis;
  c.drainAfterMillis = relayDrainAfterMillis;
  c.feedbackTimeoutMillis = relayFeedbackTimeoutMillis;
  return c;
}

RateController::RateController() : RateController(Config{}) {}

// directConfig_ keeps the caller's values untouched, so setRoute can return to them after a relay.
RateController::RateController(const Config& config)
    : config_(config), directConfig_(config), targetBitrate_(config.startBitrate), trend_(config) {}

void RateController::reserveAudio(double bitsPerSecond) { audioReserve_ = std::max(bitsPerSecond, 0.0); }

void RateController::setRepairOverhead(double share) { repairOverhead_ = std::clamp(share, 0.0, 1.0); }

// Audio comes off first, then the rest is split between video and its repair. A target of
// 8,000,000 with 100,000 of audio and an overhead of 0.1 gives 7,900,000 / 1.1, about 7.18 Mbit/s.
// The lower bound also covers an audio reserve larger than the target.
double RateController::videoBitrate() const {
  return std::max(config_.minVideoBitrate, (targetBitrate_ - audioReserve_) / (1 + repairOverhead_));
}

double RateController::carriedRate() const { return std::max(peakDelivered_, capacity_.value_or(0)); }

std::optional<double> RateController::offeredRate() const {
  if (!sendRateKnown_) return std::nullopt;
  return sendRate_ + skipRate_;
}

std::optional<double> RateController::offeredRateSlow() const {
  if (!sendRateKnown_) return std::nullopt;
  return offeredSlow_;
}

double RateController::delivered() const { return relay() ? receiveRateLong_ : receiveRate_; }

// True when the sender offers something, but less than half the target: under 4 Mbit/s, audio
// included, for a target of 8. An offer of exactly zero is not counted here; idle() adds that
// case.
bool RateController::appLimited() const {
  const double offered = sendRateKnown_ ? sendRate_ + skipRate_ : receiveRate_;
  return offered > 0 && offered + audioReserve_ < 0.5 * targetBitrate_;
}

bool RateController::isAppLimited() const { return appLimited(); }

bool RateController::idle() const {
  return appLimited() || (sendRateKnown_ && sendRate_ + skipRate_ == 0 && receiveRate_ < 0.05 * targetBitrate_);
}

// Requires the sender to have filled the target for demandSettleMillis since it was last
// app-limited, so a ceiling is not set from a rate that was low for want of traffic.
bool RateController::demandDriven(double now) const {
  return !idle() && (!lastAppLimited_ || now - *lastAppLimited_ >= config_.demandSettleMillis);
}

double RateController::ceilingPeak() const { return ceiling_.peak(); }

bool RateController::isBottlenecked() const {
  const double d = delivered();
  if (d <= 0 || !sendRateKnown_) return false;
  const double offered = sendRate_ + skipRate_;
  if (offered > 0 && offered + audioReserve_ < 0.5 * targetBitrate_) return false;
  if (relay() && queueingDelayMillis() < config_.cleanQueueMillis) return false;
  const double s = relay() ? sendRateLong_ : sendRate_;
  // delivered() is the long average on a relay, so the send rate it is compared with must be the
  // long one too.
  if (d < config_.bottleneckReceiveShare * s) return true;
  // Persistent skipping lowers the send rate itself and would hide the bottleneck, so skipped
  // traffic is added back. With a target of 8 Mbit/s, 4 sent, 4 skipped and 4 delivered, the first
  // test passes no verdict (4 is above 3.2), while this one compares 4 with 6.4 and reports a
  // bottleneck.
  if (skipShareSlow_ > config_.persistentSkipShare) {
    const double offeredNow = relay() ? sendRateLong_ + skipRateLong_ : sendRate_ + skipRate_;
    return d < config_.bottleneckReceiveShare * std::min(targetBitrate_, offeredNow);
  }
  return false;
}

bool RateController::pathLimited() const {
  return isBottlenecked() || queueingDelayMillis() > config_.holdQueueMillis || loss_.lossFraction() > config_.lossHigh;
}

void RateController::noteSent(uint32_t frameSeq, int64_t datagrams, std::optional<int64_t> bytes,
                              std::optional<double> nowMillis) {
  // Starts the first-report deadline that tick checks. Later frames must not move it, or steady
  // sending would postpone the timeout for ever.
  if (nowMillis && !lastFeedback_ && !awaitingFirstSince_) awaitingFirstSince_ = *nowMillis;
  if (bytes && nowMillis) planBurst(*bytes, *nowMillis);
  loss_.noteSent(frameSeq, datagrams);
  sentBytesSinceReport_ += bytes ? static_cast<double>(*bytes) : config_.datagramBytes * static_cast<double>(datagrams);
}

double RateController::onFeedback(const viewer_protocol::TransportFeedback& report, double now) {
  // The previous time is kept for the gap test below. timeOut also moves lastFeedback_, but not
  // lastReport_, so the two can differ after silence.
  const std::optional<double> p = lastFeedback_;
  lastFeedback_ = now;
  awaitingFirstSince_.reset();
  decayIdle(report, now);
  if (lastReport_ && now - *lastReport_ >= config_.delayResetGapMillis) {
    resetTrend();
    if (!relay()) loss_.restartAfterGap();
  }
  const double sentBytes = sentBytesSinceReport_;
  updateSendRate(lastReport_, now);
  lastReport_ = now;
  // First report after a timeout: plan a climb back to the earlier rate. The factor is growth per
  // second, chosen to cover the lost ratio in recoveryRampMillis. From 8 down to 0.5 Mbit/s the
  // ratio is 16, so the factor is 16; from 8 to 4 it is 2, and the configured minimum of 3
  // applies.
  if (rateBeforeTimeout_) {
    const double ratio = *rateBeforeTimeout_ / std::max(targetBitrate_, config_.minBitrate);
    recoveryCeiling_ = *rateBeforeTimeout_;
    gapRecovery_ =
        GapRecovery{std::max(std::pow(ratio, 1000 / config_.recoveryRampMillis), config_.recoveryIncreasePerSecond),
                    kInfinity, std::nullopt};
    rateBeforeTimeout_.reset();
  }
  for (const auto& sample : report.samples) updateDelaySample(sample, now);
  reportedJitterMillis_ = report.jitterMicros / 1000.0;
  updateReceiveRate(report);
  countFastStart(report, now);
  updateReportSpacing(report);
  if (!probe_)
    peakDelivered_ = std::max(peakDelivered_, audioReserve_ + (relay() ? receiveRateLong_ : receiveRateSettled_));
  ceiling_.noteDelivered(audioReserve_ + (relay() ? receiveRateLong_ : receiveRateSlow_), now,
                         config_.ceilingWindowMillis);
  // Must precede decide, whose demandDriven checks read this time.
  if (appLimited()) lastAppLimited_ = now;
  const double interval = report.intervalMillis;
  // The tolerance is half an interval plus at most 10 ms: reports 20 ms apart count as a gap after
  // more than 35 ms, reports 100 ms apart after more than 160 ms.
  const bool gap = p && now - *p > 1.5 * interval + std::min(0.25 * interval, 10.0);
  if (loss_.update(report, now, gap, queueingDelayMillis(), config_.standingQueueMillis) && busyOpen_)
    busyLoss_ = loss_.lossFraction();
  if (probe_) evaluateProbe(report, now);
  accountBusy(report, sentBytes);
  decide(now);
  return targetBitrate_;
}

void RateController::decide(double now) {
  const Config& c = config_;
  // The target on entry is kept because the relay bound and the ceiling below may stop growth past
  // it without cutting under it.
  const double t0 = targetBitrate_;
  const double dt = lastUpdate_ ? now - *lastUpdate_ : 0.0;
  lastUpdate_ = now;
  // The first call has dt 0 and therefore no growth. Later steps are capped, so a long pause
  // between reports does not turn into one large increase.
  const double step = std::min(dt, c.maxIncreaseStepMillis);
  if (!firstReport_) firstReport_ = now;
  const double q = queueingDelayMillis();
  const bool probing = probe_ && probe_->settling(now, c.probeSettleMillis);
  const double d = delivered();
  const double offered = sendRateKnown_ ? sendRate_ + skipRate_ : receiveRate_;

  // Limitation.
  if (probing) {
    // The delay a settling probe causes must not be taken for congestion, so overuse is cleared
    // before the switch below can cut on it.
    if (trend_.signal() == Signal::overuse) trend_.setSignal(Signal::normal);
    limitedSince_.reset();
  } else if (isBottlenecked() || q > c.holdQueueMillis) {
    if (!limitedSince_) limitedSince_ = now;
    if (now - *limitedSince_ >= kLimitedAfterMillis) {
      lastLimited_ = now;
      if (demandDriven(now)) {
        ceiling_.set(now);
      }
      peakDelivered_ = std::min(peakDelivered_, audioReserve_ + d);
    }
  } else {
    limitedSince_.reset();
  }

  if (capacityAt_ && now - *capacityAt_ > c.capacityLifetimeMillis) {
    capacity_.reset();
    capacityAt_.reset();
  }

  // Drain a standing queue.
  if (q > c.drainQueueMillis && !probing && !(offered > 0 && offered + audioReserve_ < 0.5 * t0)) {
    if (!standingSince_) standingSince_ = now;
    // standingSince_ survives a cut, so a queue that stays is cut again after this spacing: 500 ms
    // on a direct path and 300 + 2 * 400 = 1100 ms on a relay with the defaults.
    const double spacing = c.drainAfterMillis + (relay() ? 2 * c.relayQueueWindowMillis : 0.0);
    if (now - *standingSince_ >= c.drainAfterMillis && elapsedSince(lastDrain_, now) >= spacing) {
      capacity_.reset();
      peakDelivered_ = std::min(peakDelivered_, audioReserve_ + d);
      if (relay()) {
        // On a relay the cut starts from what arrives, if that is below the target: 5 Mbit/s
        // received and 0.1 of audio give 0.85 * 5.1 = 4.335 Mbit/s. With nothing received it
        // starts from the target.
        const double w = receiveRateLong_ > 0 ? std::min(t0, receiveRateLong_ + audioReserve_) : t0;
        targetBitrate_ = c.backoff * w;
        lastDecreaseRate_ = targetBitrate_;
      } else {
        targetBitrate_ = c.backoff * t0;
      }
      lastDrain_ = now;
      lastDecrease_ = now;
      lastLimited_ = now;
      ceiling_.set(now);
      probingAboveCapacity_ = false;
      recoveryCeiling_.reset();
      overuseDecreases_ += 1;
    }
  } else {
    standingSince_.reset();
  }

  checkStartShortfall(probing, now);

  const double stepSeconds = step / 1000;
  switch (trend_.signal()) {
    case Signal::overuse:
      if (elapsedSince(lastDecrease_, now) > kOveruseSpacingMillis) {
        if (appLimited()) {
          // The sender is not filling the target: cut from it, but remember
          // the higher rate to climb back to.
          const double ceiling = std::max(targetBitrate_, recoveryCeiling_.value_or(targetBitrate_));
          // Repeated cuts stop at backoff times the remembered ceiling. From 8 Mbit/s the first
          // gives 6.8; the second computes max(5.78, min(6.8, 6.8)) and stays at 6.8, so it is not
          // counted as a decrease.
          const double next = std::max(c.backoff * targetBitrate_, std::min(c.backoff * ceiling, targetBitrate_));
          if (next < targetBitrate_) overuseDecreases_ += 1;
          targetBitrate_ = next;
          recoveryCeiling_ = ceiling;
          gapRecovery_.reset();
        } else if (lastAppLimited_ && now - *lastAppLimited_ < c.demandSettleMillis) {
          peakDelivered_ = std::min(peakDelivered_, audioReserve_ + d);
          targetBitrate_ *= c.backoff;
          overuseDecreases_ += 1;
        } else {
          capacity_.reset();
          peakDelivered_ = std::min(peakDelivered_, audioReserve_ + d);
          // Cuts from the delivered rate when there is one: 3.9 Mbit/s plus 0.1 of audio gives
          // 0.85 * 4.0 = 3.4, even with a target of 6. Without delivery it backs off from the
          // target, which avoids a drop to nearly zero.
          targetBitrate_ = c.backoff * (d > 0 ? std::min(targetBitrate_, audioReserve_ + d) : targetBitrate_);
          recoveryCeiling_.reset();
          overuseDecreases_ += 1;
          lastDecreaseRate_ = targetBitrate_;
          ceiling_.set(now);
        }
        lastDecrease_ = now;
        lastLimited_ = now;
        probingAboveCapacity_ = false;
      }
      break;
    case Signal::underuse:
      if (recoveryCeiling_) recoveryRamp(stepSeconds, now);
      break;
    case Signal::normal: {
      const double t = targetBitrate_;
      if (!isBottlenecked() && q <= c.holdQueueMillis) {
        if (c.startupIncreasePerSecond > c.increasePerSecond && !lastDecrease_ && !lastLossReaction_ &&
            now - *firstReport_ < c.startupMillis && q < c.cleanQueueMillis) {
          targetBitrate_ = t * std::pow(c.startupIncreasePerSecond, stepSeconds);
        } else if (recoveryCeiling_) {
          recoveryRamp(stepSeconds, now);
        } else if (lastDecreaseRate_) {
          // Dividing by backoff recovers the rate before the cut. After a cut to 3.4 Mbit/s that
          // is 4.0, so growth stays linear below 4.2 and becomes multiplicative from there. An
          // idle sender is held at that point, since its traffic does not test the higher rate.
          if (t < c.nearCapacityMargin * *lastDecreaseRate_ / c.backoff) {
            targetBitrate_ = t + stepSeconds * std::min(t * c.additiveIncreaseShare, c.additiveIncrease);
          } else if (!idle()) {
            lastDecreaseRate_.reset();
            probingAboveCapacity_ = true;
            probeCleanSince_.reset();
            targetBitrate_ = t * std::pow(c.increasePerSecond, stepSeconds);
          }
        } else {
          double factor = c.increasePerSecond;
          // The faster factor needs an unbroken clean stretch of probeConfirmMillis; one report
          // with a queue or recent loss restarts the wait.
          if (probingAboveCapacity_ && elapsedSince(lastLossReaction_, now) >= c.probeAfterLossMillis &&
              q < c.cleanQueueMillis) {
            if (!probeCleanSince_) probeCleanSince_ = now;
            if (now - *probeCleanSince_ >= c.probeConfirmMillis) factor = c.probeIncreasePerSecond;
          } else {
            probeCleanSince_.reset();
          }
          targetBitrate_ = t * std::pow(factor, stepSeconds);
        }
        if (d > 0) {
          const double headroom = 1.5 * (d + audioReserve_);
          // An increase that would run too far ahead of delivery is undone, not turned into a cut.
          // With 2 Mbit/s delivered and no audio, the headroom is 3 and growth stops at 4.
          if (targetBitrate_ > headroom + std::min(headroom, c.idleHeadroom)) targetBitrate_ = t;
        }
      }
      break;
    }
  }

  // Capacity from clean delivery.
  const bool clean = !probing && trend_.signal() != Signal::overuse && q < c.cleanQueueMillis && !pathLimited() &&
                     elapsedSince(lastLimited_, now) >= c.probeQuietMillis;
  if (clean && !appLimited()) {
    const double m = relay() ? receiveRateLong_ : receiveRateSlow_;
    if (m > 0 && (!lastAppLimited_ || now - *lastAppLimited_ >= c.demandSettleMillis)) {
      // Clean delivery can raise the estimate but not lower it; each such report also renews its
      // lifetime.
      capacity_ = std::max(capacity_.value_or(0), audioReserve_ + m);
      capacityAt_ = now;
    }
  }
  if (!capacity_) capacityProbed_ = false;
  // Lets an underused target jump straight to a share of known capacity, for example 9 Mbit/s for
  // a capacity of 10. A recovery in progress keeps its own pace instead.
  if (clean && (appLimited() || (idle() && capacityProbed_)) && capacity_ && !recoveryCeiling_ &&
      targetBitrate_ < c.capacityShare * *capacity_) {
    targetBitrate_ = c.capacityShare * *capacity_;
  }

  const bool b = isBottlenecked();
  // Must run before the loss cut, which dereferences bottleneckedSince_ whenever b is true.
  if (b) {
    if (!bottleneckedSince_) bottleneckedSince_ = now;
  } else {
    bottleneckedSince_.reset();
  }

  // Loss cut.
  const double lossFraction = loss_.lossFraction();
  const double unrecovered = loss_.unrecoveredFraction();
  // Jitter alone can look like a queue, so 5 ms of it raises the bar for loss from 10 to 30 ms.
  // The allowance is dropped once frames go unrecovered, and on relays.
  const double allowance = unrecovered > 0 || relay() ? 0.0 : c.jitterQueueFactor * reportedJitterMillis_;
  const bool confirmed =
      lossFraction > c.lossCritical ? unrecovered > 0 : unrecovered > c.unrecoveredHigh;
  bool lossDue = false;
  if (loss_.fresh() && lossFraction > c.lossHigh) {
    if (q > allowance + c.standingQueueMillis) {
      lossDue = true;
    } else if (b) {
      lossDue = now - *bottleneckedSince_ >= kLimitedAfterMillis || confirmed;
    } else {
      lossDue = confirmed;
    }
  }
  if (lossDue && elapsedSince(lastLossReaction_, now) >= kLossSpacingMillis) {
    targetBitrate_ *= 1 - 0.5 * lossFraction;
    // Despite its name this pulls the target further down. At 20% loss 8 Mbit/s becomes 7.2, but
    // if the path is bottlenecked at 5 delivered, audio included, the result is 4.25. A bottleneck
    // implies d above zero, so this value is not zero there.
    const double floor = c.backoff * (audioReserve_ + d);
    if (isBottlenecked() && floor < targetBitrate_) {
      targetBitrate_ = floor;
      lastDecreaseRate_ = floor;
    }
    recoveryCeiling_.reset();
    probingAboveCapacity_ = false;
    capacity_.reset();
    peakDelivered_ = std::min(peakDelivered_, audioReserve_ + d);
    lossDecreases_ += 1;
    lastLossReaction_ = now;
    lastLimited_ = now;
    if (demandDriven(now)) {
      ceiling_.set(now);
    }
  }

  // Ceiling release.
  if (q < c.cleanQueueMillis && lossFraction < c.unrecoveredHigh && !isBottlenecked() &&
      trend_.signal() != Signal::overuse) {
    ceiling_.noteClean(now, c.ceilingReleaseMillis);
  } else {
    ceiling_.noteNotClean();
  }

  // When a relay carries less than it is sent, growth is bound to slightly more than delivery.
  // Taking the maximum with t0 keeps this from cutting below the entry target.
  if (relay() && !idle() && receiveRateLong_ > 0 && receiveRateLong_ < c.relayCarriedShare * sendRateLong_) {
    targetBitrate_ = std::min(targetBitrate_, std::max(t0, c.relayHeadroom * (receiveRateLong_ + audioReserve_)));
  }

  if (ceiling_.holds(now, c.ceilingHoldMillis)) {
    const double peak = ceiling_.heldPeak(capacity_);
    // With a peak of 6 Mbit/s, a lasting limitation under real demand forces the target down to
    // 5.7. Otherwise the cap is 6.6 or the entry target, whichever is higher, so it restrains
    // growth only.
    const double cap = limitedSince_ && now - *limitedSince_ >= kLimitedAfterMillis && demandDriven(now)
                           ? c.limitedShare * peak
                           : std::max(t0, c.ceilingShare * peak);
    targetBitrate_ = std::min(targetBitrate_, cap);
  }

  targetBitrate_ = std::min(std::max(targetBitrate_, c.minBitrate), c.maxBitrate);
}

void RateController::recoveryRamp(double stepSeconds, double now) {
  if (!recoveryCeiling_) {
    gapRecovery_.reset();
    return;
  }
  double factor = config_.recoveryIncreasePerSecond;
  if (gapRecovery_) {
    factor = gapRecovery_->factor;
    const double q = minDelay_ ? queueingDelayMillis() : 0.0;
    // The lowest queue seen during the ramp is the baseline, so a queue that was already there is
    // not blamed on it. With a floor of 4 ms, the dwell timer runs while the queue is above 14.
    const double floor = std::min(q, gapRecovery_->queueFloor);
    gapRecovery_->queueFloor = floor;
    if (q > config_.standingQueueMillis + floor) {
      if (!gapRecovery_->aboveSince) gapRecovery_->aboveSince = now;
      if (now - *gapRecovery_->aboveSince >= config_.recoveryQueueDwellMillis) {
        // The queue the ramp built stands: the old rate is no longer there.
        recoveryCeiling_.reset();
        gapRecovery_.reset();
        return;
      }
    } else {
      gapRecovery_->aboveSince.reset();
    }
  }
  targetBitrate_ = std::min(targetBitrate_ * std::pow(factor, stepSeconds), *recoveryCeiling_);
  if (targetBitrate_ >= *recoveryCeiling_) {
    recoveryCeiling_.reset();
    gapRecovery_.reset();
  }
}

void RateController::timeOut(double now) {
  // Repeated timeouts keep the first rate, so the ramp aims at the rate before the silence and not
  // at a halved one. An unfinished recovery passes its own goal on.
  if (!rateBeforeTimeout_) rateBeforeTimeout_ = recoveryCeiling_.value_or(targetBitrate_);
  recoveryCeiling_.reset();
  targetBitrate_ = std::max(config_.minBitrate, 0.5 * targetBitrate_);
  probingAboveCapacity_ = false;
  capacity_.reset();
  lastLimited_ = now;
  timeoutDecreases_ += 1;
  // Restarts the deadline, so continued silence halves the target once per timeout period: 8, 4,
  // then 2 Mbit/s, down to minBitrate.
  lastFeedback_ = now;
  lastDecrease_ = now;
}

double RateController::tick(double now) {
  if (lastFeedback_) {
    if (now - *lastFeedback_ >= config_.feedbackTimeoutMillis) timeOut(now);
    return targetBitrate_;
  }
  // No report yet: the wait for the first one has the same deadline as
  // silence later on, so a viewer that never reports is not sent to at
  // the start rate for ever.
  if (!awaitingFirstSince_) {
    awaitingFirstSince_ = now;
  } else if (now - *awaitingFirstSince_ >= config_.feedbackTimeoutMillis) {
    awaitingFirstSince_.reset();
    timeOut(now);
  }
  return targetBitrate_;
}

void RateController::setRoute(TransportRoute route, double now, uint32_t sentFromMicros) {
  // The constructor already installed the direct configuration, so learning that the first route
  // is direct needs no reset. A first relay route does go through all of it.
  if (!route_ && route == TransportRoute::direct) {
    route_ = route;
    return;
  }
  if (route_ == route) return;
  route_ = route;
  busyOpen_ = false;
  wasIdle_ = true;
  loss_.empty();
  loss_.clearFresh();
  // Derived from directConfig_, not from config_, so relay bounds do not pile up over several
  // changes. targetBitrate_ is kept, and the new route starts from it.
  config_ = route == TransportRoute::relay ? directConfig_.relayed() : directConfig_;
  routeBoundary_ = sentFromMicros;
  routeBoundaryUntil_ = now + kRouteBoundaryMillis;
  resetTrend();
  // Delay minima, capacity and delivered peaks describe the old path; carried over, they would
  // give false queue estimates and ceilings on the new one.
  minDelay_.reset();
  delaySpread_ = 0;
  trend_.restartNoise();
  minBuckets_.restart(now);
  longMinBuckets_.restart(now);
  recentMinBuckets_.restart(now);
  standingSince_.reset();
  limitedSince_.reset();
  capacity_.reset();
  capacityAt_.reset();
  capacityProbed_ = false;
  peakDelivered_ = 0;
  receiveRateSettled_ = receiveRate_ = receiveRateSlow_ = 0;
  ceiling_.restart(now);
  lastDecreaseRate_.reset();
  probingAboveCapacity_ = false;
  probe_.reset();
}

}  // namespace halvern::media_transport
