/*
 * Holds the thresholds, growth factors and time windows that steer RateController. Some relay
 * fields replace their general counterparts through relayed(), while others, such as
 * relayHeadroom, are read directly when the route is a relay.
 */
#pragma once

#include <cstdint>

namespace halvern::media_transport {

// The rate controller's tunables, with their defaults; RateController::Config.
// Rates are bit/s, times ms.
struct RateControllerConfig {
  double minBitrate = 150'000;
  double minVideoBitrate = 100'000;
  double maxBitrate = 50'000'000;
  double startBitrate = 8'000'000;
  // A factor per second, applied as pow(factor, seconds): 1.15 grows by 15% in a second, and 1.0
  // would mean no growth.
  double increasePerSecond = 1.15;
  double additiveIncrease = 1'000'000;
  double additiveIncreaseShare = 0.25;
  double nearCapacityMargin = 1.05;
  double probeIncreasePerSecond = 1.6;
  // Queue limits are meant to rise in the order clean, hold, drain: 5, 30 and 80 ms here, 10, 20
  // and 60 on a relay. Between hold and drain the target stops growing before a drain cut is due.
  double cleanQueueMillis = 5;
  double probeConfirmMillis = 500;
  // Multiplies the rate on a cut and also divides the last cut rate to estimate the earlier one,
  // so it must lie above 0 and below 1.
  double backoff = 0.85;
  int64_t trendlineWindow = 20;
  double smoothing = 0.9;
  double trendGain = 4.0;
  double initialThreshold = 12.5;
  double trendNoiseFactor = 3.5;
  double trendNoiseSpreadMillis = 2;
  double lossHigh = 0.1;
  double unrecoveredHigh = 0.02;
  double lossCritical = 0.3;
  double bottleneckReceiveShare = 0.8;
  double probeAfterLossMillis = 3000;
  double idleHeadroom = 1'000'000;
  double persistentSkipShare = 0.3;
  double startupMillis = 4000;
  // Startup growth applies only when this exceeds increasePerSecond, so the default leaves it off,
  // on relays too, because relayed() takes the smaller value.
  double startupIncreasePerSecond = 1.0;
  double startShortfallShare = 0.85;
  double startEstimateMinMillis = 60;
  double holdQueueMillis = 30;
  double drainQueueMillis = 80;
  double drainAfterMillis = 500;
  double longMinDelayWindowMillis = 60'000;
  double lossRevealsQueueMillis = 10'000;
  double standingQueueMillis = 10;
  double jitterQueueFactor = 4.0;
  double minDelayWindowMillis = 10'000;
  double feedbackTimeoutMillis = 1000;
  double delayResetGapMillis = 300;
  double recoveryIncreasePerSecond = 3.0;
  double recoveryRampMillis = 1000;
  double recoveryQueueDwellMillis = 200;
  double maxIncreaseStepMillis = 250;
  double demandSettleMillis = 500;
  double rateSmoothingMillis = 25;
  double datagramBytes = 1200;
  double capacityShare = 0.9;
  double capacityLifetimeMillis = 30'000;
  double probeGain = 1.5;
  double probeMillis = 40;
  double probeFirstAfterMillis = 1000;
  double probeIntervalMillis = 400;
  double probeMaxIntervalMillis = 30'000;
  double probeQuietMillis = 5000;
  double probeMinRate = 1'500'000;
  double probeSettleMillis = 300;
  double ceilingHoldMillis = 30'000;
  double ceilingReleaseMillis = 2000;
  double ceilingWindowMillis = 5000;
  double ceilingShare = 1.1;
  double limitedShare = 0.95;
  double relayQueueWindowMillis = 400;
  double relayRateSmoothingMillis = 700;
  double relayCleanQueueMillis = 10;
  double relayHoldQueueMillis = 20;
  double relayDrainQueueMillis = 60;
  double relayDrainAfterMillis = 300;
  double relayHeadroom = 1.05;
  double relayCarriedShare = 0.97;
  double relayFeedbackTimeoutMillis = 2000;
  double relayStartupIncreasePerSecond = 1.5;
  double relayAdditiveIncreaseShare = 0.05;

  // This configuration with the relay route's bounds in force.
  [[nodiscard]] RateControllerConfig relayed() const;
  bool operator==(const RateControllerConfig&) const = default;
};

}  // namespace halvern::media_transport
