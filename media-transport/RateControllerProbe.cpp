// The rate controller's padding and burst probes and its start phase.
#include "media-transport/RateController.hpp"

#include <algorithm>
#include <cmath>

#include "media-transport/detail/Elapsed.hpp"

namespace halvern::media_transport {
namespace {

using detail::elapsedSince;

constexpr double kFreshReportMillis = 100;
// The smallest frame worth measuring, as a share of one second at the target rate: at 10 Mbit/s
// that is 500,000 bits, or 62,500 bytes.
constexpr double kBurstTargetShare = 0.05;

}  // namespace

// A burst yields no rate here because the large frame itself is the load. A stopped probe yields
// none either, although evaluateProbe goes on measuring it.
std::optional<double> RateController::probeRate(double now) const {
  if (!probe_ || probe_->stopped || probe_->burst || now >= probe_->start + probe_->millis) return std::nullopt;
  return probe_->rate;
}

std::optional<RateController::Probe> RateController::startProbe(double now, bool allowed,
                                                                std::optional<double> minRate) {
  const Config& c = config_;
  // The negated comparison also turns away a NaN gain. Probes run one at a time, only on a direct
  // path that is idle and shows no overuse.
  if (!(c.probeGain > 1) || !allowed || relay() || probe_ || !idle() || trend_.signal() == Signal::overuse)
    return std::nullopt;
  if (!firstReport_ || now - *firstReport_ < c.probeFirstAfterMillis) return std::nullopt;
  if (!lastReport_ || now - *lastReport_ >= kFreshReportMillis) return std::nullopt;
  if (!probeSchedule_.due(now) || elapsedSince(lastLimited_, now) < c.probeQuietMillis) return std::nullopt;
  if (recoveryCeiling_ || rateBeforeTimeout_) return std::nullopt;
  const double q = smoothedQueue();
  if (!(q < c.cleanQueueMillis) || !(loss_.lossFraction() < c.unrecoveredHigh)) return std::nullopt;
  // The probe starts from the best rate already known, and there is nothing to look for once that
  // reaches maxBitrate.
  const double base = std::max(peakDelivered_, capacity_.value_or(0));
  if (base < minRate.value_or(c.probeMinRate) || base >= c.maxBitrate) return std::nullopt;

  // After a failure the next probe reaches less far.
  const double gain = probeSchedule_.gain(c.probeGain, c.probeIntervalMillis);
  const double rate = std::min(base * gain, c.maxBitrate);
  // The probe spans at least two report intervals, so a 60 ms spacing stretches it to 120 ms or
  // more. Otherwise it could end before enough reports had measured it.
  const double millis = std::max(c.probeMillis, 2 * reportSpacingMillis_);
  // The base rate and the queue at the start are stored with the probe, because evaluateProbe
  // judges the result against them.
  probe_ = detail::RunningProbe::padding(now, rate, base, millis, q);
  probes_ += 1;
  return Probe{rate, millis};
}

// Uses a large frame as a capacity measurement without any padding. It gives up silently unless
// the path is direct, clean and recently limited by the application rather than the network.
void RateController::planBurst(int64_t bytes, double now) {
  const Config& c = config_;
  const double k = std::max(peakDelivered_, capacity_.value_or(0));
  const double bits = static_cast<double>(bytes) * 8;
  if (route_ != TransportRoute::direct || (probe_ && probe_->burst)) return;
  if (!(targetBitrate_ > 0) || bits < kBurstTargetShare * targetBitrate_) return;
  if (!appLimited() && !(lastAppLimited_ && now - *lastAppLimited_ < c.demandSettleMillis)) return;
  const double q = smoothedQueue();
  // bits / k * 1000 is the time in milliseconds the frame needs at the known rate: 500,000 bits at
  // 10 Mbit/s take 50 ms.
  if (k < c.probeMinRate || !(q < c.cleanQueueMillis) || bits / k * 1000 > burstMaxMillis) return;
  if (!(loss_.lossFraction() < c.unrecoveredHigh) || recoveryCeiling_ || rateBeforeTimeout_) return;
  if (elapsedSince(lastLimited_, now) < burstQuietMillis ||
      elapsedSince(lastLossReaction_, now) < c.probeAfterLossMillis)
    return;

  const double shortest = 3 * reportSpacingMillis_;
  // The outer maximum keeps the upper bound from falling below three report intervals. With a
  // shortest time of 150 ms and a burstMaxMillis of 100, the plan is 150 ms.
  const double planned = std::min(std::max(shortest, bits / targetBitrate_ * 1000), std::max(shortest, burstMaxMillis));
  bursts_ += 1;
  if (!probe_) {
    probe_ = detail::RunningProbe::burstFrame(now, k * c.probeGain, k, planned, q);
  } else {
    // A padding probe in flight: the frame takes over.
    probe_->becomeBurst(now, planned, q);
  }
}

// The caller must make sure a probe is running, as probe_ is dereferenced unchecked. Each report
// is recorded first, and the verdict falls only once the settling time is over.
void RateController::evaluateProbe(const viewer_protocol::TransportFeedback& report, double now) {
  const Config& c = config_;
  detail::RunningProbe& running = *probe_;
  running.record(report.receivedBytes, report.intervalMillis, now);
  const double q = queueingDelayMillis();
  if (running.burst) running.peakQueue = std::max(running.peakQueue, q);
  // Stopping ends the padding through probeRate but keeps the probe, so reports still on their way
  // are counted in its result.
  if (!running.stopped && (trend_.signal() == Signal::overuse || q > c.cleanQueueMillis + running.queue))
    running.stopped = true;
  if (running.settling(now, c.probeSettleMillis)) return;

  // running refers into probe_, so the probe is copied before the reset destroys it.
  const detail::RunningProbe ended = running;
  probe_.reset();
  const double g = ended.delivered(reportSpacingMillis_);
  // The audio reserve is added to the probe's delivered rate, and the sum is capped at the rate
  // that was tried.
  const double measured = std::min(g + audioReserve_, ended.rate);

  if (ended.burst) {
    if (loss_.lossFraction() < c.lossHigh && q < c.holdQueueMillis) {
      if ((!capacity_ && measured > 0) || (capacity_ && measured > *capacity_)) {
        capacity_ = measured;
        if (!capacityAt_) capacityAt_ = now;
      }
    }
    // A burst lowers the capacity only if the queue grew during it and the result is clearly below
    // the base. With a base of 10 Mbit/s and a share of 0.9, 8 lowers it and 9.5 does not.
    if (ended.peakQueue >= c.cleanQueueMillis + ended.queue && measured > 0 &&
        measured < c.capacityShare * ended.base) {
      capacity_ = measured;
      capacityAt_ = now;
      peakDelivered_ = std::min(measured, peakDelivered_);
    }
    if (ended.queue < c.cleanQueueMillis) resetTrend();
    return;
  }

  // Success means covering 60 % of the way from base to probe rate: from 4 to 6 Mbit/s, at least
  // 5.2 must arrive, with little loss and a short queue.
  if (loss_.lossFraction() < c.lossHigh && measured >= ended.base + 0.6 * (ended.rate - ended.base) &&
      q < c.holdQueueMillis) {
    capacity_ = std::max(capacity_.value_or(0), measured);
    capacityAt_ = now;
    capacityProbed_ = true;
    probeSchedule_.succeeded(now, c.probeIntervalMillis);
    return;
  }
  probeCeilings_ += 1;
  // A result of zero says nothing about the path, so capacity and target stay as they are and only
  // the schedule backs off.
  if (measured > 0) {
    capacity_ = measured;
    capacityAt_ = now;
    peakDelivered_ = std::min(measured, peakDelivered_);
    if (appLimited()) targetBitrate_ = std::max(c.minBitrate, std::min(c.capacityShare * measured, targetBitrate_));
  }
  probeSchedule_.failed(now, c.probeMaxIntervalMillis);
  resetTrend();
}

void RateController::countFastStart(const viewer_protocol::TransportFeedback& report, double now) {
  const double interval = report.intervalMillis;
  // Rewritten by each report until the first bytes arrive, so the interval kept is that of the
  // first report that carried data.
  if (deliveredBytes_ == 0) firstIntervalMillis_ = interval;
  deliveredBytes_ += report.receivedBytes;
  if (interval >= fastReportMinMillis &&
      static_cast<double>(report.receivedBytes) * 8 / (interval / 1000) >= fastStartBitsPerSecond) {
    fastReports_ += 1;
    // The first report covers time before firstReport_, so its interval is added. 50 ms plus 150
    // ms since then make 200 ms, in which 25,000 bytes are 1 Mbit/s.
    const double span = firstIntervalMillis_ + (firstReport_ ? now - *firstReport_ : 0.0);
    if (span >= fastAverageMinMillis && deliveredBytes_ * 8 / (span / 1000) >= fastStartBitsPerSecond) {
      fastAverage_ = true;
    }
  }
}

void RateController::accountBusy(const viewer_protocol::TransportFeedback& report, double sentBytes) {
  if (sendRateKnown_) {
    const double offered = sendRate_ + skipRate_;
    // With traffic offered, idle means below half the target. With none offered, a receive rate
    // under 5 % of the target is required too, so data still arriving keeps the period busy.
    const bool idleNow = (offered > 0 && offered + audioReserve_ < 0.5 * targetBitrate_) ||
                         (offered == 0 && receiveRate_ < 0.05 * targetBitrate_);
    if (idleNow) {
      busyOpen_ = false;
      wasIdle_ = true;
      return;
    }
  }
  if (!busyOpen_) {
    busyOpen_ = true;
    busyMillis_ = busyBytes_ = busySentBytes_ = 0;
    busyReports_ = 0;
    busyQueueAtOpen_ = queueingDelayMillis();
    busyLoss_ = 0;
    // After idle time the opening report still carries the quiet interval.
    if (wasIdle_) return;
  }
  busyMillis_ += report.intervalMillis;
  busyBytes_ += report.receivedBytes;
  busySentBytes_ += sentBytes;
  busyReports_ += 1;
  // The queue baseline is taken again at the second counted report, so growth is measured from a
  // point inside the busy period.
  if (busyReports_ == 2) busyQueueAtOpen_ = queueingDelayMillis();
}

RateController::StartVerdict RateController::startVerdict(double now) const {
  if (fastReports_ >= fastReportsNeeded || fastAverage_) return StartVerdict::fast;
  if (!firstReport_) return StartVerdict::pending;
  // Evidence of a fast path wins over everything. Otherwise an earlier decrease or loss reaction
  // settles the verdict as slow at once, without waiting for startVerdictMillis.
  if (!lastDecrease_ && !lastLossReaction_) {
    if (pathLimited()) return StartVerdict::slow;
    return now - *firstReport_ >= startVerdictMillis ? StartVerdict::slow : StartVerdict::pending;
  }
  return StartVerdict::slow;
}

void RateController::settleStart(bool fast, double now) {
  if (fast || !firstReport_) return;
  // The floor of 15 ms keeps a very short span from inflating the average.
  const double span = std::max(now - *firstReport_ + firstIntervalMillis_, 15.0);
  const double average = deliveredBytes_ * 8 / (span / 1000);
  // The highest of three estimates is used, so the cut is no deeper than the best evidence asks
  // for. The audio reserve is taken off the peak here because the next line adds it to all three.
  const double d = std::max({receiveRateSlow_, average, peakDelivered_ - audioReserve_});
  const double next = std::max(config_.minBitrate, config_.backoff * (audioReserve_ + d));
  // This can only lower the target. The old capacity and recovery ceiling are dropped with it, as
  // they belong to the higher rate.
  if (next < targetBitrate_) {
    targetBitrate_ = next;
    lastDecreaseRate_ = next;
    lastDecrease_ = now;
    recoveryCeiling_.reset();
    capacity_.reset();
  }
}

void RateController::checkStartShortfall(bool probing, double now) {
  const Config& c = config_;
  if (!(c.startShortfallShare > 0) || route_ != TransportRoute::direct || lastDecrease_ || lastLossReaction_ ||
      probing || !firstReport_ || now - *firstReport_ >= c.startupMillis || idle() || !busyOpen_ ||
      busyMillis_ < c.startEstimateMinMillis || !(busyMillis_ > 0) || !sendRateKnown_) {
    return;
  }
  const double growth = smoothedQueue() - busyQueueAtOpen_;
  if (startShortfallNeedsEvidence_) {
    // With a share of 0.8, h is 0.1: over 300 busy milliseconds the queue must have grown by 30
    // ms, or the loss must reach 10 %.
    const double h = (1 - c.startShortfallShare) * 0.5;
    if (!(growth >= std::max(c.standingQueueMillis, h * busyMillis_) || busyLoss_ >= h)) return;
  }
  const double seconds = busyMillis_ / 1000;
  const double rx = busyBytes_ * 8 / seconds;
  const double tx = busySentBytes_ * 8 / seconds;
  const double v = audioReserve_ + std::max(receiveRateSlow_, rx);
  // Bytes held in a growing queue were sent but not yet received. 4 Mbit/s received over 300 ms
  // with 75 ms of growth means 5 Mbit/s sent, and never more than tx.
  const double sent = std::min(rx * (busyMillis_ + std::max(growth, 0.0)) / busyMillis_, tx);
  const double offered = audioReserve_ + std::max(offeredSlow_, sent);
  // Delivery is compared with the smallest of offered, target and start rate, so a source that
  // offers little does not look like a slow path.
  if (v < c.startShortfallShare * std::min(offered, std::min(targetBitrate_, c.startBitrate))) {
    targetBitrate_ = std::max(c.minBitrate, c.backoff * v);
    lastDecreaseRate_ = targetBitrate_;
    probingAboveCapacity_ = false;
    lastDecrease_ = now;
    lastLimited_ = now;
    capacity_.reset();
    peakDelivered_ = std::min(v, peakDelivered_);
    recoveryCeiling_.reset();
    ceiling_.set(now);
    startDecreases_ += 1;
  }
}

}  // namespace halvern::media_transport
