#pragma once

#include <array>
#include <cstdint>
#include <limits>
#include <optional>
#include <vector>

#include "media-transport/RateControllerConfig.hpp"
#include "media-transport/detail/DelayTrend.hpp"
#include "media-transport/detail/DeliveredCeiling.hpp"
#include "media-transport/detail/LossWindow.hpp"
#include "media-transport/detail/RunningProbe.hpp"
#include "media-transport/detail/SlidingMinimum.hpp"
#include "media-transport/TransportRoute.hpp"
#include "viewer-protocol/DelaySample.hpp"
#include "viewer-protocol/TransportFeedback.hpp"

namespace halvern::media_transport {

// The congestion controller of one viewer session. Turns the viewer's
// transport feedback, the sender's notes about sent and unsent frames and
// the passage of time into a target bitrate for everything the session
// sends: a delay-trend detector, a queueing-delay estimate, loss with the
// viewer's given-up frames, a bottleneck test of delivered against sent,
// capacity estimates from clean delivery and from probes, ceilings from the
// delivered peak, drain cuts for standing queues, a recovery ramp after
// feedback silence and tighter bounds on relayed paths.
//
// Rates are bit/s and times ms, both as doubles; the caller hands in the
// time (ms of the monotonic uptime clock). Delay samples carry 32-bit µs
// stamps whose differences are read modulo 2^32 as signed values.
// A plain value: no lock, no clock, no failure; the owner serialises calls.
class RateController {
 public:
  using Signal = detail::DelaySignal;
  enum class StartVerdict { pending, fast, slow };

  // The rate and length of a padding probe the caller should pace.
  struct Probe {
    double bitsPerSecond = 0;
    double millis = 0;
    bool operator==(const Probe&) const = default;
  };

  using Config = RateControllerConfig;

  static constexpr double fastStartBitsPerSecond = 1'500'000;
  static constexpr double fastReportMinMillis = 15;
  static constexpr int64_t fastReportsNeeded = 2;
  static constexpr double fastAverageMinMillis = 40;
  static constexpr double startVerdictMillis = 700;
  static constexpr double burstMinMillis = 50;
  static constexpr double burstMaxMillis = 250;
  static constexpr double burstQuietMillis = 2000;

  RateController();
  explicit RateController(const Config& config);

  [[nodiscard]] const Config& config() const { return config_; }
  [[nodiscard]] double targetBitrate() const { return targetBitrate_; }
  [[nodiscard]] Signal signal() const { return trend_.signal(); }
  [[nodiscard]] double receiveRate() const { return receiveRate_; }
  [[nodiscard]] double sendRate() const { return sendRate_; }
  [[nodiscard]] double audioReserve() const { return audioReserve_; }
  [[nodiscard]] double lossFraction() const { return loss_.lossFraction(); }
  [[nodiscard]] double unrecoveredFraction() const { return loss_.unrecoveredFraction(); }
  [[nodiscard]] double queueingDelayMillis() const;
  [[nodiscard]] int64_t startDecreases() const { return startDecreases_; }
  [[nodiscard]] int64_t overuseDecreases() const { return overuseDecreases_; }
  [[nodiscard]] int64_t lossDecreases() const { return lossDecreases_; }
  [[nodiscard]] int64_t timeoutDecreases() const { return timeoutDecreases_; }
  [[nodiscard]] std::optional<double> capacity() const { return capacity_; }
  [[nodiscard]] int64_t probes() const { return probes_; }
  [[nodiscard]] int64_t probeCeilings() const { return probeCeilings_; }
  [[nodiscard]] int64_t fastReports() const { return fastReports_; }
  [[nodiscard]] int64_t bursts() const { return bursts_; }
  [[nodiscard]] std::optional<TransportRoute> route() const { return route_; }
  [[nodiscard]] double repairOverhead() const { return repairOverhead_; }

  // Bit/s of the target the audio sender needs now (0 while audio pauses).
  void reserveAudio(double bitsPerSecond);
  // Repair traffic as a share of video, clamped to [0, 1].
  void setRepairOverhead(double share);
  // The encoder's share: the target less audio and repair, at least
  // minVideoBitrate.
  [[nodiscard]] double videoBitrate() const;
  [[nodiscard]] double carriedRate() const;
  [[nodiscard]] std::optional<double> offeredRate() const;
  [[nodiscard]] std::optional<double> offeredRateSlow() const;
  [[nodiscard]] bool isAppLimited() const;
  [[nodiscard]] bool isBottlenecked() const;
  [[nodiscard]] bool pathLimited() const;

  // One frame handed to the frame sender; bytes absent counts datagramBytes
  // per datagram. With bytes and a time the frame may become a burst probe.
  void noteSent(uint32_t frameSeq, int64_t datagrams, std::optional<int64_t> bytes = std::nullopt,
                std::optional<double> nowMillis = std::nullopt);
  // Encoded frames not sent; each returns the bytes counted since the last
  // report.
  double noteSkipped(int64_t bytes);
  double noteDeferred(int64_t bytes);

  // Processes one feedback report; returns the new target.
  double onFeedback(const viewer_protocol::TransportFeedback& report, double nowMillis);
  // The feedback-timeout rule, from the owner's periodic timer; returns the
  // target. Silence counts from the last report or, before the first one,
  // from the first tick or sent frame, so a viewer that never reports does
  // not keep the start rate.
  double tick(double nowMillis);
  // A new route for the path; sentFromMicros is the send stamp from which
  // delay samples belong to it.
  void setRoute(TransportRoute route, double nowMillis, uint32_t sentFromMicros);

  [[nodiscard]] StartVerdict startVerdict(double nowMillis) const;
  void settleStart(bool fast, double nowMillis);
  // The running padding probe's rate while it pads; none otherwise.
  [[nodiscard]] std::optional<double> probeRate(double nowMillis) const;
  // Starts a padding probe when the path is quiet, clean and idle.
  std::optional<Probe> startProbe(double nowMillis, bool allowed, std::optional<double> minRate = std::nullopt);

 private:
  struct GapRecovery {
    double factor = 1;
    double queueFloor = std::numeric_limits<double>::infinity();
    std::optional<double> aboveSince;
  };

  [[nodiscard]] bool relay() const { return route_ == TransportRoute::relay; }
  [[nodiscard]] double delivered() const;
  [[nodiscard]] bool appLimited() const;
  [[nodiscard]] bool idle() const;
  [[nodiscard]] bool demandDriven(double now) const;
  [[nodiscard]] double ceilingPeak() const;
  [[nodiscard]] double smoothedQueue() const;
  [[nodiscard]] double average(double old, double sample, double dt, double tau) const;

  // Measurements.
  void updateSendRate(std::optional<double> previousReport, double now);
  void updateReceiveRate(const viewer_protocol::TransportFeedback& report);
  void updateDelaySample(const viewer_protocol::DelaySample& sample, double now);
  void resetTrend();
  void updateLossWindow(const viewer_protocol::TransportFeedback& report, double now, bool gap);
  void decayIdle(const viewer_protocol::TransportFeedback& report, double now);
  void updateReportSpacing(const viewer_protocol::TransportFeedback& report);

  // Decision.
  void decide(double now);
  void recoveryRamp(double stepSeconds, double now);
  void timeOut(double now);

  // Probes and the start phase.
  void planBurst(int64_t bytes, double now);
  void evaluateProbe(const viewer_protocol::TransportFeedback& report, double now);
  void countFastStart(const viewer_protocol::TransportFeedback& report, double now);
  void accountBusy(const viewer_protocol::TransportFeedback& report, double sentBytes);
  void checkStartShortfall(bool probing, double now);

  Config config_;
  Config directConfig_;
  double targetBitrate_;
  double receiveRate_ = 0;
  double receiveRateSlow_ = 0;
  double receiveRateSettled_ = 0;
  double sendRate_ = 0;
  double receiveRateLong_ = 0;
  double sendRateLong_ = 0;
  double audioReserve_ = 0;
  double reportedJitterMillis_ = 0;
  std::optional<double> bottleneckedSince_;
  int64_t startDecreases_ = 0;
  int64_t overuseDecreases_ = 0;
  int64_t lossDecreases_ = 0;
  int64_t timeoutDecreases_ = 0;
  std::optional<double> capacity_;
  int64_t probes_ = 0;
  int64_t probeCeilings_ = 0;
  double delaySpread_ = 0;
  std::optional<uint32_t> oneWayBase_;
  double smoothedOneWay_ = 0;
  std::optional<double> minDelay_;
  // Minimum one-way delay over minDelayWindowMillis, longMinDelayWindowMillis
  // and relayQueueWindowMillis.
  detail::SlidingMinimum minBuckets_;
  detail::SlidingMinimum longMinBuckets_;
  detail::SlidingMinimum recentMinBuckets_;
  detail::DelayTrend trend_;
  detail::LossWindow loss_;
  detail::DeliveredCeiling ceiling_;
  std::optional<double> standingSince_;
  std::optional<double> lastDrain_;
  std::optional<double> firstReport_;
  double skipShareSlow_ = 0;
  std::optional<double> lastUpdate_;
  std::optional<double> lastDecrease_;
  std::optional<double> lastDecreaseRate_;
  bool probingAboveCapacity_ = false;
  std::optional<double> probeCleanSince_;
  std::optional<double> lastLossReaction_;
  std::optional<double> lastFeedback_;
  std::optional<double> lastReport_;
  std::optional<double> rateBeforeTimeout_;
  std::optional<double> recoveryCeiling_;
  std::optional<GapRecovery> gapRecovery_;
  double sentBytesSinceReport_ = 0;
  double skippedBytesSinceReport_ = 0;
  double skipRate_ = 0;
  double skipRateLong_ = 0;
  bool sendRateKnown_ = false;
  std::optional<double> lastAppLimited_;
  std::optional<double> capacityAt_;
  std::optional<double> lastLimited_;
  std::optional<double> limitedSince_;
  std::optional<detail::RunningProbe> probe_;
  double reportSpacingMillis_ = 20;
  bool capacityProbed_ = false;
  detail::ProbeSchedule probeSchedule_;
  double peakDelivered_ = 0;
  int64_t fastReports_ = 0;
  double deliveredBytes_ = 0;
  double firstIntervalMillis_ = 0;
  double busyMillis_ = 0;
  double busyBytes_ = 0;
  double busySentBytes_ = 0;
  int64_t busyReports_ = 0;
  bool busyOpen_ = false;
  bool wasIdle_ = false;
  double busyQueueAtOpen_ = 0;
  double busyLoss_ = 0;
  bool startShortfallNeedsEvidence_ = true;
  bool fastAverage_ = false;
  std::optional<TransportRoute> route_;
  std::optional<uint32_t> routeBoundary_;
  double routeBoundaryUntil_ = 0;
  double repairOverhead_ = 0;
  double offeredSlow_ = 0;
  int64_t bursts_ = 0;
  // When the wait for the first report began (first tick or sent frame).
  std::optional<double> awaitingFirstSince_;
};

}  // namespace halvern::media_transport
