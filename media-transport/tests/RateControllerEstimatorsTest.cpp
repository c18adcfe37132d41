// The rate controller's estimators on their own: sliding minima and maxima,
// the delay-trend detector, the loss window and the delivered-rate ceiling.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <vector>

#include "media-transport/detail/DelayTrend.hpp"
#include "media-transport/detail/DeliveredCeiling.hpp"
#include "media-transport/detail/LossWindow.hpp"
#include "media-transport/detail/RunningProbe.hpp"
#include "media-transport/detail/SlidingMinimum.hpp"

namespace halvern::media_transport::testing {
namespace {

using detail::DelaySignal;
using viewer_protocol::DelaySample;
using viewer_protocol::TransportFeedback;

TEST(RateControllerEstimatorsTest, SlidingMinimumKeepsHalfToAWholeWindow) {
  detail::SlidingMinimum m;
  EXPECT_TRUE(std::isinf(m.value()));
  m.add(5, 0, 1000);
  m.add(7, 400, 1000);
  EXPECT_EQ(m.value(), 5);
  m.add(9, 500, 1000);  // 5 moves to the previous half
  EXPECT_EQ(m.value(), 5);
  EXPECT_EQ(m.current(), 9);
  m.add(8, 1000, 1000);  // 5 drops out, 9 is the previous half
  EXPECT_EQ(m.value(), 8);
  m.restart(1200);
  EXPECT_TRUE(std::isinf(m.value()));
  m.add(3, 1300, 1000);  // no rotation within half a window of the restart
  m.add(4, 1600, 1000);
  EXPECT_EQ(m.value(), 3);
}

TEST(RateControllerEstimatorsTest, SlidingMaximumKeepsHalfToAWholeWindow) {
  detail::SlidingMaximum m;
  m.restart(0);
  m.add(5, 100, 1000);
  m.add(2, 600, 1000);  // rotates: 5 is the previous half
  EXPECT_EQ(m.value(), 5);
  m.add(1, 1100, 1000);  // 5 drops out
  EXPECT_EQ(m.value(), 2);
  EXPECT_EQ(m.previous(), 2);
  EXPECT_EQ(m.current(), 1);
}

// Samples every 10 ms whose arrival delay grows by `growth` ms each.
void feed(detail::DelayTrend& trend, const RateControllerConfig& config, int count, double growth, double& now,
          double& delay, bool relay = false) {
  for (int i = 0; i < count; ++i) {
    now += 10;
    delay += growth;
    const auto send = static_cast<uint32_t>(now * 1000);
    const auto receive = static_cast<uint32_t>((now + delay) * 1000);
    trend.add(DelaySample{send, receive}, now, false, relay, config);
  }
}

TEST(RateControllerEstimatorsTest, DelayTrendSignals) {
  const RateControllerConfig config;
  struct Case {
    const char* name;
    double growth;  // ms per sample
    bool relay;
    DelaySignal expected;
  };
  const std::vector<Case> cases = {
      {"steady delay", 0, false, DelaySignal::normal},
      {"growing delay", 1.0, false, DelaySignal::overuse},
      {"shrinking delay", -1.0, false, DelaySignal::underuse},
      {"growing delay on a relay", 1.0, true, DelaySignal::normal},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    detail::DelayTrend trend(config);
    double now = 1000;
    double delay = 50;
    feed(trend, config, 40, c.growth, now, delay, c.relay);
    EXPECT_EQ(trend.signal(), c.expected);
    EXPECT_GE(trend.threshold(), 6);
    EXPECT_LE(trend.threshold(), 600);
  }
}

TEST(RateControllerEstimatorsTest, DelayTrendResetKeepsTheThreshold) {
  const RateControllerConfig config;
  detail::DelayTrend trend(config);
  double now = 1000;
  double delay = 50;
  feed(trend, config, 40, 1.0, now, delay);
  ASSERT_EQ(trend.signal(), DelaySignal::overuse);
  const double threshold = trend.threshold();
  trend.reset();
  EXPECT_EQ(trend.signal(), DelaySignal::normal);
  EXPECT_FALSE(trend.previous());
  EXPECT_EQ(trend.threshold(), threshold);
  // One sample after the reset has nothing to compare with.
  feed(trend, config, 1, 1.0, now, delay);
  EXPECT_EQ(trend.signal(), DelaySignal::normal);
  EXPECT_TRUE(trend.previous());
}

TEST(RateControllerEstimatorsTest, DelayTrendIgnoresReorderedSamples) {
  const RateControllerConfig config;
  detail::DelayTrend trend(config);
  trend.add(DelaySample{10'000, 60'000}, 1000, false, false, config);
  // Sent earlier than the previous one: no trend point, but it is kept.
  trend.add(DelaySample{5'000, 70'000}, 1010, false, false, config);
  ASSERT_TRUE(trend.previous());
  EXPECT_EQ(trend.previous()->sendTimeMicros, 5'000u);
  EXPECT_EQ(trend.signal(), DelaySignal::normal);
}

TransportFeedback lossReport(uint32_t highest, uint16_t datagrams, uint16_t interval, uint64_t lost = 0) {
  TransportFeedback r;
  r.highestFrameSeq = highest;
  r.receivedDatagrams = datagrams;
  r.intervalMillis = interval;
  r.lostFrameBitmap = lost;
  return r;
}

TEST(RateControllerEstimatorsTest, LossWindowAfterAReportGap) {
  // After a long gap the frames sent before it are left out: their
  // given-up bits do not count, and the window restarts past them.
  detail::LossWindow loss;
  for (uint32_t f = 1; f <= 5; ++f) loss.noteSent(f, 10);
  EXPECT_FALSE(loss.update(lossReport(1, 10, 20), 1000, false, 0, 10));
  loss.restartAfterGap();
  for (uint32_t f = 6; f <= 200; ++f) loss.noteSent(f, 10);
  double now = 1500;
  bool judged = false;
  EXPECT_FALSE(loss.update(lossReport(6, 10, 20), now, false, 0, 10));
  for (uint32_t f = 7; f <= 200 && !judged; ++f) {
    now += 20;
    // Frame 4, sent before the gap, given up: below the floor, not counted.
    const uint64_t lost = f == 8 ? uint64_t{1} << 4 : 0;
    judged = loss.update(lossReport(f, 10, 20, lost), now, false, 0, 10);
  }
  EXPECT_TRUE(judged);
  EXPECT_TRUE(loss.fresh());
  EXPECT_EQ(loss.unrecoveredFraction(), 0);
  EXPECT_EQ(loss.lossFraction(), 0);
  loss.clearFresh();
  EXPECT_FALSE(loss.fresh());
}

// A paced stream of `perFrame` datagrams per frame at 60 frames/s with
// random loss, reported every 20 ms: each report counts what arrived in its
// interval, the newest frame's first datagrams among them, and gives up a
// frame when it lost any datagram. Returns the judged loss fractions and
// unrecovered shares.
struct Verdicts {
  std::vector<double> loss;
  std::vector<double> unrecovered;
};

Verdicts pacedStream(int64_t perFrame, double lossRate, double seconds, uint32_t seed) {
  detail::LossWindow window;
  std::mt19937 random(seed);
  std::bernoulli_distribution lost(lossRate);
  const double frameMillis = 1000.0 / 60;
  const double spacing = frameMillis / static_cast<double>(perFrame);
  Verdicts verdicts;
  uint32_t frame = 0;
  int64_t sent = 0;  // datagrams of the current frame already sent
  bool frameLost = false;
  uint64_t givenUp = 0;  // frames given up since the last report, by age
  uint16_t received = 0;
  uint32_t highest = 0;
  double nextReport = 20;
  for (double t = 0; t < seconds * 1000; t += spacing) {
    if (sent == 0) {
      frame += 1;
      window.noteSent(frame, perFrame);
      frameLost = false;
    }
    if (lost(random)) {
      frameLost = true;
    } else {
      received += 1;
      highest = frame;
    }
    sent += 1;
    if (sent == perFrame) {
      sent = 0;
      if (frameLost) givenUp |= uint64_t{1} << (highest - frame);
    }
    if (t >= nextReport) {
      TransportFeedback r;
      r.highestFrameSeq = highest;
      r.receivedDatagrams = received;
      r.intervalMillis = 20;
      r.lostFrameBitmap = givenUp;
      if (window.update(r, nextReport + 1000, false, 0, 10)) {
        verdicts.loss.push_back(window.lossFraction());
        verdicts.unrecovered.push_back(window.unrecoveredFraction());
      }
      received = 0;
      givenUp = 0;
      nextReport += 20;
    }
  }
  return verdicts;
}

TEST(RateControllerEstimatorsTest, LossWindowIsMeaningfulAtEveryRate) {
  // The true loss, 5 %, is under the cut threshold of 10 %: no window at any
  // rate may judge it above, and on average the windows must see it.
  struct Case {
    const char* name;
    int64_t perFrame;  // datagrams per frame: 60 frames/s of 1200 bytes
  };
  const std::vector<Case> cases = {
      {"2 Mbit/s", 3},
      {"10 Mbit/s", 17},
      {"50 Mbit/s", 87},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Verdicts v = pacedStream(c.perFrame, 0.05, 20, 7);
    ASSERT_GE(v.loss.size(), 10u);
    double sum = 0;
    for (double loss : v.loss) {
      EXPECT_LT(loss, 0.1);
      sum += loss;
    }
    const double mean = sum / static_cast<double>(v.loss.size());
    EXPECT_GT(mean, 0.035);
    EXPECT_LT(mean, 0.065);
  }
}

TEST(RateControllerEstimatorsTest, DeliveredCeilingHoldsUntilReleased) {
  detail::DeliveredCeiling ceiling;
  ceiling.restart(0);
  ceiling.noteDelivered(4e6, 100, 5000);
  ceiling.noteDelivered(6e6, 200, 5000);
  EXPECT_EQ(ceiling.peak(), 6e6);
  EXPECT_FALSE(ceiling.holds(200, 30'000));
  ceiling.set(300);
  EXPECT_TRUE(ceiling.holds(300, 30'000));
  EXPECT_FALSE(ceiling.holds(30'300, 30'000));
  EXPECT_EQ(ceiling.heldPeak(std::nullopt), 6e6);
  EXPECT_EQ(ceiling.heldPeak(8e6), 8e6);
  // The recorded rate outlives the window of peaks.
  ceiling.noteDelivered(1e6, 2900, 5000);
  ceiling.noteDelivered(1e6, 5500, 5000);
  EXPECT_EQ(ceiling.peak(), 1e6);
  EXPECT_EQ(ceiling.heldPeak(std::nullopt), 6e6);
  // Clean time lifts it only once it has lasted the release time, and an
  // unclean moment starts the count again.
  ceiling.noteClean(6000, 2000);
  ceiling.noteNotClean();
  ceiling.noteClean(7000, 2000);
  ceiling.noteClean(8500, 2000);
  EXPECT_TRUE(ceiling.holds(8500, 30'000));
  ceiling.noteClean(9000, 2000);
  EXPECT_FALSE(ceiling.holds(9000, 30'000));
  ceiling.set(9100);
  ceiling.restart(9200);
  EXPECT_FALSE(ceiling.holds(9200, 30'000));
  EXPECT_EQ(ceiling.heldPeak(std::nullopt), 0);
}

TEST(RateControllerEstimatorsTest, ProbeDeliveredRate) {
  // Reports of 20 ms; rates in Mbit/s are bytes × 8 / 20 ms.
  const auto bytes = [](double mbps) { return static_cast<uint32_t>(mbps * 1e6 * 0.02 / 8); };
  struct Case {
    const char* name;
    bool burst;
    double millis;
    std::vector<double> rates;  // Mbit/s
    double expected;            // Mbit/s
  };
  const std::vector<Case> cases = {
      {"short padding probe: the highest report", false, 40, {3, 9, 5}, 9},
      {"long padding probe: the second highest", false, 60, {3, 9, 5}, 5},
      {"burst: the mean from first to last above half the base", true, 60, {1, 6, 2, 7, 1}, 5},
      {"burst never reaching half the base", true, 60, {1, 1.5, 1}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Base 4 Mbit/s; a burst is the stopped form.
    auto probe = c.burst ? detail::RunningProbe::burstFrame(1000, 6e6, 4e6, c.millis, 0)
                         : detail::RunningProbe::padding(1000, 6e6, 4e6, c.millis, 0);
    EXPECT_EQ(probe.stopped, c.burst);
    double now = 1000;
    for (double r : c.rates) {
      now += 20;
      probe.record(bytes(r), 20, now);
    }
    EXPECT_NEAR(probe.delivered(20), c.expected * 1e6, 1);
  }
}

TEST(RateControllerEstimatorsTest, ProbeRecordsOnlyReportsDuringIt) {
  auto probe = detail::RunningProbe::padding(1000, 6e6, 4e6, 40, 0);
  probe.record(1000, 20, 990);  // before its start
  probe.record(1000, 0, 1010);  // no interval
  EXPECT_EQ(probe.reports(), 0);
  for (int i = 0; i < 40; ++i) probe.record(1000, 20, 1010 + i);
  EXPECT_EQ(probe.reports(), 32);
  EXPECT_TRUE(probe.settling(1339, 300));
  EXPECT_FALSE(probe.settling(1340, 300));
  // A burst frame takes it over and stretches it to cover the frame.
  probe.becomeBurst(1020, 100, 3);
  EXPECT_TRUE(probe.burst);
  EXPECT_TRUE(probe.stopped);
  EXPECT_EQ(probe.millis, 120);
  EXPECT_EQ(probe.peakQueue, 3);
}

TEST(RateControllerEstimatorsTest, ProbeScheduleBacksOff) {
  detail::ProbeSchedule schedule;
  EXPECT_TRUE(schedule.due(0));
  EXPECT_EQ(schedule.gain(1.5, 400), 1.5);
  schedule.failed(1000, 30'000);
  EXPECT_EQ(schedule.backoffMillis(), 2000);
  EXPECT_FALSE(schedule.due(2999));
  EXPECT_TRUE(schedule.due(3000));
  EXPECT_EQ(schedule.gain(1.5, 400), 1.125);  // a failure lowers the gain
  for (int i = 0; i < 10; ++i) schedule.failed(3000, 30'000);
  EXPECT_EQ(schedule.backoffMillis(), 30'000);
  schedule.succeeded(5000, 400);
  EXPECT_EQ(schedule.backoffMillis(), 400);
  EXPECT_TRUE(schedule.due(5400));
  EXPECT_EQ(schedule.gain(1.5, 400), 1.5);
}

}  // namespace
}  // namespace halvern::media_transport::testing
