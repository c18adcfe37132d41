// The controller, scheduler and frame sender together on simulated links.
#include <gtest/gtest.h>

#include <vector>

#include "test-support/SimulatedSession.hpp"

namespace halvern::media_transport::testing {
namespace {

using test_support::SimulatedSession;

// Session times are in microseconds and the controller's in milliseconds, hence the division by
// 1000 where a session time is handed to the controller.
constexpr uint64_t kSecond = 1'000'000;
constexpr uint64_t kStart = 1'000'000;

SimulatedSession::Config link(double rate, uint64_t seed = 11) {
  SimulatedSession::Config config;
  config.link.bitsPerSecond = rate;
  // A buffer of 200 ms at the link's rate: 250,000 bytes at 10 Mbit/s.
  config.link.queueBytes = static_cast<int64_t>(rate * 0.2 / 8);
  config.link.jitterMicros = 1'000;
  config.link.seed = seed;
  // Above the fastest link used here, so that the link and not the ceiling limits the target.
  config.controller.maxBitrate = 100'000'000;
  config.controller.startupIncreasePerSecond = 2.5;
  config.audioBitsPerSecond = 64'000;
  config.keyframeInterval = 600;
  return config;
}

TEST(RateControllerSimTest, FillsTheLinkWithAShortQueue) {
  struct Case {
    const char* name;
    double rate;
  };
  const std::vector<Case> cases = {{"2 Mbit/s", 2e6}, {"10 Mbit/s", 10e6}, {"50 Mbit/s", 50e6}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SimulatedSession session(link(c.rate));
    session.runUntil(kStart + 30 * kSecond);
    // The first 10 s are left out, since the target has to climb from 8 to as much as 50 Mbit/s.
    const uint64_t from = kStart + 10 * kSecond;
    const uint64_t to = kStart + 30 * kSecond;
    EXPECT_GT(session.utilisation(from, to), 0.75);
    EXPECT_LT(session.queueDelayMillis(from, to, 0.5), 15);
    EXPECT_LT(session.queueDelayMillis(from, to, 0.95), 60);
    // Starting at 8 Mbit/s may overflow a slower link's buffer; once
    // settled, nothing is dropped.
    EXPECT_LT(session.link().totals().lastQueueDropMicros, kStart + 5 * kSecond);
    // The start phase found the path fast.
    EXPECT_EQ(session.controller().startVerdict(static_cast<double>(session.now()) / 1000),
              RateController::StartVerdict::fast);
  }
}

TEST(RateControllerSimTest, FollowsCapacitySteps) {
  struct Case {
    const char* name;
    double before;
    double after;
    uint64_t within;  // µs after the step
  };
  const std::vector<Case> cases = {
      {"halving at 10 Mbit/s", 10e6, 5e6, 1 * kSecond},
      {"halving at 50 Mbit/s", 50e6, 25e6, 1 * kSecond},
      {"doubling at 5 Mbit/s", 5e6, 10e6, 6 * kSecond},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SimulatedSession::Config config = link(c.before);
    const uint64_t step = kStart + 15 * kSecond;
    config.link.steps = {{step, c.after}};
    // link() sized the buffer from the rate before the step. Taking the larger rate gives the
    // doubling case 200 ms at its new rate too; after a halving the same buffer holds 400 ms.
    config.link.queueBytes = static_cast<int64_t>(std::max(c.before, c.after) * 0.2 / 8);
    SimulatedSession session(config);
    session.runUntil(step + c.within);
    // The run stops at the deadline, so finding any sample means the target got there in time. A
    // falling target must come down to the new rate, a rising one only to 80 % of it.
    const auto reached = session.firstSample(
        step, [&c](double target) { return c.after < c.before ? target <= c.after : target >= 0.8 * c.after; });
    EXPECT_TRUE(reached.has_value());
  }
}

TEST(RateControllerSimTest, ViewerThatNeverReportsIsSentLessAndLess) {
  SimulatedSession::Config config = link(10e6);
  config.link.feedbackLost = true;
  SimulatedSession session(config);
  session.runUntil(kStart + 3 * kSecond);
  // Two halvings take 8 to 2 Mbit/s. The wait starts with the first tick or frame, so a third may
  // or may not fit into 3 s.
  EXPECT_LE(session.controller().targetBitrate(), 8e6 / 4);
  session.runUntil(kStart + 10 * kSecond);
  // Five halvings leave 250 kbit/s and the sixth would give 125, which the floor raises to 150.
  // That is why at least six timeouts are expected.
  EXPECT_EQ(session.controller().targetBitrate(), 150'000);
  EXPECT_GE(session.controller().timeoutDecreases(), 6);
}

TEST(RateControllerSimTest, RandomLossBelowTheCutLevelKeepsTheRate) {
  struct Case {
    const char* name;
    double loss;
    double rate = 10e6;
  };
  // At 50 Mbit/s a frame is some 90 datagrams: a loss window of a few
  // frames would read 5 % as anything from 0 to 20 %.
  for (const Case& c : {Case{"1 %", 0.01}, Case{"5 %", 0.05}, Case{"5 % at 50 Mbit/s", 0.05, 50e6}}) {
    SCOPED_TRACE(c.name);
    SimulatedSession::Config config = link(c.rate);
    config.link.randomLoss = c.loss;
    SimulatedSession session(config);
    session.runUntil(kStart + 30 * kSecond);
    // The same share of the link is asked for as without random loss.
    EXPECT_GT(session.utilisation(kStart + 10 * kSecond, kStart + 30 * kSecond), 0.75);
  }
}

TEST(RateControllerSimTest, IdleSenderProbesThePath) {
  // A still screen offering 1 Mbit/s on a 20 Mbit/s link: padding probes
  // find capacity above what the sender uses.
  SimulatedSession::Config config = link(20e6);
  config.demandBitsPerSecond = 2'000'000;
  SimulatedSession session(config);
  session.runUntil(kStart + 20 * kSecond);
  EXPECT_GT(session.controller().probes(), 0);
  // The probe count shows that the controller asked for padding, this one that the scheduler sent
  // it.
  EXPECT_GT(session.scheduler().statistics().paddingSent, 0);
  ASSERT_TRUE(session.controller().capacity());
  // This is more than the 2 Mbit/s demand and the 64 kbit/s of audio together, so ordinary traffic
  // alone would not show it.
  EXPECT_GT(*session.controller().capacity(), 2.5e6);
}

TEST(RateControllerSimTest, AudioKeepsFlowingThroughKeyFrames) {
  SimulatedSession::Config config = link(4e6);
  config.keyframeInterval = 60;  // a key frame of 4 x the normal size every second
  SimulatedSession session(config);
  session.runUntil(kStart + 10 * kSecond);
  const auto stats = session.scheduler().statistics();
  EXPECT_GT(stats.audioSent, 450);
  EXPECT_EQ(stats.audioDroppedForAge, 0);
  // A normal frame at 4 Mbit/s and 60 frames per second is about 67 kbit, so a key frame is some
  // 267 kbit and occupies the link for about 67 ms. Audio queued behind a whole key frame would
  // far exceed these 5 ms.
  EXPECT_LE(stats.audioMaxWaitMicros, 5'000u);
}

}  // namespace
}  // namespace halvern::media_transport::testing
