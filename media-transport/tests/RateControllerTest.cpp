#include "media-transport/RateController.hpp"

#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "media-transport/tests/support/ControllerFeed.hpp"

namespace halvern::media_transport::testing {
namespace {

using Step = ControllerFeed::Step;

TEST(RateControllerTest, RelayedConfigReplacesOnlyTheRelayBounds) {
  RateController::Config config;
  config.startupIncreasePerSecond = 2.5;
  RateController::Config expected = config;
  expected.additiveIncreaseShare = 0.05;
  expected.probeIncreasePerSecond = 1.15;
  expected.cleanQueueMillis = 10;
  expected.startupIncreasePerSecond = 1.5;
  expected.holdQueueMillis = 20;
  expected.drainQueueMillis = 60;
  expected.drainAfterMillis = 300;
  expected.feedbackTimeoutMillis = 2000;
  EXPECT_EQ(config.relayed(), expected);
  // The bounds only ever tighten.
  config.startupIncreasePerSecond = 1.2;
  config.additiveIncreaseShare = 0.01;
  EXPECT_EQ(config.relayed().startupIncreasePerSecond, 1.2);
  EXPECT_EQ(config.relayed().additiveIncreaseShare, 0.01);
}

TEST(RateControllerTest, ReservesAndVideoBitrate) {
  struct Case {
    const char* name;
    double audio;
    double overhead;
    double expectedVideo;
    double expectedAudio;
    double expectedOverhead;
  };
  // The start target is 8 Mbit/s.
  const std::vector<Case> cases = {
      {"nothing reserved", 0, 0, 8'000'000, 0, 0},
      {"audio and repair", 1'000'000, 0.4, 5'000'000, 1'000'000, 0.4},
      {"audio above the target", 9'000'000, 0, 100'000, 9'000'000, 0},
      {"negative audio counts as none", -5, 0, 8'000'000, 0, 0},
      {"overhead clamped high", 0, 3, 4'000'000, 0, 1},
      {"overhead clamped low", 0, -1, 8'000'000, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RateController controller;
    controller.reserveAudio(c.audio);
    controller.setRepairOverhead(c.overhead);
    EXPECT_DOUBLE_EQ(controller.videoBitrate(), c.expectedVideo);
    EXPECT_EQ(controller.audioReserve(), c.expectedAudio);
    EXPECT_EQ(controller.repairOverhead(), c.expectedOverhead);
  }
}

TEST(RateControllerTest, NoFirstReportFallsBackAfterTheFeedbackTimeout) {
  // A viewer that never reports: the first tick starts the wait, and each
  // feedback timeout of silence after it halves the target.
  struct Case {
    double at;
    double expected;
    int64_t timeouts;
  };
  const std::vector<Case> cases = {
      {0, 8'000'000, 0},    {999, 8'000'000, 0},  {1000, 4'000'000, 1}, {1999, 4'000'000, 1},
      {2000, 2'000'000, 2}, {2500, 2'000'000, 2}, {3000, 1'000'000, 3},
  };
  RateController controller;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.at);
    EXPECT_EQ(controller.tick(c.at), c.expected);
    EXPECT_EQ(controller.timeoutDecreases(), c.timeouts);
  }
}

TEST(RateControllerTest, SentFramesStartTheWaitForTheFirstReport) {
  RateController controller;
  controller.noteSent(1, 10, 12'000, 500.0);
  EXPECT_EQ(controller.tick(1400), 8'000'000);
  EXPECT_EQ(controller.tick(1500), 4'000'000);
}

TEST(RateControllerTest, FeedbackTimeoutHalvesDownToTheFloor) {
  ControllerFeed feed;
  feed.run(20, Step{});
  const double before = feed.controller.targetBitrate();
  const double last = feed.now;
  EXPECT_EQ(feed.controller.tick(last + 999), before);
  EXPECT_EQ(feed.controller.tick(last + 1000), std::max(150'000.0, before / 2));
  // The next halving needs a further full timeout.
  EXPECT_EQ(feed.controller.tick(last + 1999), std::max(150'000.0, before / 2));
  EXPECT_EQ(feed.controller.tick(last + 2000), std::max(150'000.0, before / 4));
  for (int i = 3; i < 12; ++i) feed.controller.tick(last + 1000.0 * i);
  EXPECT_EQ(feed.controller.targetBitrate(), 150'000);
  EXPECT_EQ(feed.controller.timeoutDecreases(), 11);
}

// Clean reports, then two feedback timeouts: the target is a quarter of
// `before`, the rate the silence started from.
struct Silenced {
  ControllerFeed feed;
  double before = 0;
  Silenced() {
    feed.run(10, Step{});
    before = feed.controller.targetBitrate();
    feed.controller.tick(feed.now + 1000);
    feed.controller.tick(feed.now + 2000);
    feed.now += 2000;
  }
};

TEST(RateControllerTest, FirstReportAfterSilenceRampsBackToTheRateBefore) {
  Silenced silenced;
  ControllerFeed& feed = silenced.feed;
  const double before = silenced.before;
  ASSERT_EQ(feed.controller.targetBitrate(), before / 4);
  // Clean reports at whatever the target is. The ramp's factor would regain
  // the old rate in recoveryRampMillis (here 4x per second); the first
  // report's step counts 250 ms, so the rate is back after about 37 more.
  std::vector<double> targets;
  for (int i = 0; i < 60; ++i) {
    const double t = feed.controller.targetBitrate();
    targets.push_back(feed.step(Step{t, t, 0}));
  }
  EXPECT_NEAR(targets[0], before / 4 * std::sqrt(2.0), before * 0.01);
  size_t back = 0;
  while (back < targets.size() && targets[back] < before * 0.999) ++back;
  EXPECT_GE(back, 34u);
  EXPECT_LE(back, 40u);
  // Once there the ramp ends and the ordinary increase (1.15 per second)
  // takes over.
  for (size_t i = back + 1; i < targets.size(); ++i) EXPECT_LE(targets[i], targets[i - 1] * 1.0029);
}

TEST(RateControllerTest, StandingQueueEndsTheRecoveryRamp) {
  Silenced silenced;
  ControllerFeed& feed = silenced.feed;
  const double before = silenced.before;
  for (int i = 0; i < 5; ++i) {
    const double t = feed.controller.targetBitrate();
    feed.step(Step{t, t, 0});
  }
  // A queue of 12 ms stands above the floor: after 200 ms the ramp ends
  // and the target no longer heads for the old rate.
  for (int i = 0; i < 50; ++i) {
    const double t = feed.controller.targetBitrate();
    feed.step(Step{t, t, 12});
  }
  EXPECT_LT(feed.controller.targetBitrate(), 0.7 * before);
}

TEST(RateControllerTest, TargetAlwaysWithinBounds) {
  struct Case {
    const char* name;
    double minBitrate;
    double maxBitrate;
    uint64_t seed;
  };
  const std::vector<Case> cases = {
      {"defaults", 150'000, 50'000'000, 1},
      {"narrow", 1'000'000, 2'000'000, 2},
      {"low ceiling", 150'000, 500'000, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RateController::Config config;
    config.minBitrate = c.minBitrate;
    config.maxBitrate = c.maxBitrate;
    ControllerFeed feed(config);
    std::mt19937_64 random(c.seed);
    std::uniform_real_distribution<double> rate(0, 60'000'000);
    std::uniform_real_distribution<double> queue(0, 200);
    for (int i = 0; i < 1500; ++i) {
      Step s{rate(random), rate(random), queue(random), random() & 0xff, 20.0 + static_cast<double>(random() % 40)};
      const double target = feed.step(s);
      ASSERT_GE(target, c.minBitrate);
      ASSERT_LE(target, c.maxBitrate);
      if (random() % 50 == 0) feed.now += 1500;  // occasional silence
    }
  }
}

TEST(RateControllerTest, OveruseAndLossCutsAreSpaced) {
  struct Case {
    const char* name;
    bool loss;
  };
  const std::vector<Case> cases = {{"overuse", false}, {"loss", true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ControllerFeed feed;
    std::vector<double> cuts;
    int64_t seen = 0;
    double queue = 0;
    for (int i = 0; i < 400; ++i) {
      const double t = feed.controller.targetBitrate();
      Step s{t, t, queue};
      if (c.loss) {
        s.deliveredRate = 0.6 * t;
        s.lostBitmap = 1;
      } else {
        queue = std::fmod(queue + 4, 120);  // a queue that keeps growing, then clears
      }
      feed.step(s);
      const int64_t count = c.loss ? feed.controller.lossDecreases() : feed.controller.overuseDecreases();
      if (count > seen) cuts.push_back(feed.now);
      seen = count;
    }
    ASSERT_GE(cuts.size(), 3u);
    for (size_t i = 1; i < cuts.size(); ++i) EXPECT_GE(cuts[i] - cuts[i - 1], c.loss ? 300 : 201);
  }
}

TEST(RateControllerTest, OveruseWhileApplicationLimitedCutsGently) {
  ControllerFeed feed;
  double queue = 0;
  double previous = feed.controller.targetBitrate();
  for (int i = 0; i < 300; ++i) {
    queue = std::fmod(queue + 4, 120);
    feed.step(Step{1'000'000, 1'000'000, queue});
    const double target = feed.controller.targetBitrate();
    EXPECT_GE(target, 0.85 * previous - 1);
    previous = target;
  }
  EXPECT_GT(feed.controller.overuseDecreases(), 0);
  // Repeated overuse while the sender uses little holds the target at
  // 0.85 x the rate before, which is remembered: once demand returns on a
  // clean path the target regains it at the recovery pace (3x per second)
  // within half a second, where the ordinary 1.15x would reach 7.3 Mbit/s.
  EXPECT_DOUBLE_EQ(feed.controller.targetBitrate(), 0.85 * 8'000'000);
  for (int i = 0; i < 25; ++i) {
    const double t = feed.controller.targetBitrate();
    feed.step(Step{t, t, 0});
  }
  EXPECT_GE(feed.controller.targetBitrate(), 8'000'000);
}

TEST(RateControllerTest, RelayRouteNeverSignalsOveruseAndSpacesDrains) {
  ControllerFeed feed;
  feed.controller.setRoute(TransportRoute::relay, feed.now, ControllerFeed::micros(feed.now));
  EXPECT_EQ(feed.controller.config().feedbackTimeoutMillis, 2000);
  feed.run(30, Step{});
  std::vector<double> drains;
  int64_t seen = feed.controller.overuseDecreases();
  double queue = 0;
  for (int i = 0; i < 300; ++i) {
    const double t = feed.controller.targetBitrate();
    queue = std::min(queue + 5, 100.0);  // builds, then stands at 100 ms
    feed.step(Step{t, t, queue});
    EXPECT_NE(feed.controller.signal(), RateController::Signal::overuse);
    if (feed.controller.overuseDecreases() > seen) drains.push_back(feed.now);
    seen = feed.controller.overuseDecreases();
  }
  ASSERT_GE(drains.size(), 2u);
  for (size_t i = 1; i < drains.size(); ++i) EXPECT_GE(drains[i] - drains[i - 1], 300 + 2 * 400);
}

TEST(RateControllerTest, RouteChanges) {
  RateController controller;
  const RateController::Config direct = controller.config();
  controller.setRoute(TransportRoute::direct, 0, 0);
  EXPECT_EQ(controller.route(), TransportRoute::direct);
  EXPECT_EQ(controller.config(), direct);

  ControllerFeed feed;
  feed.run(50, Step{8'000'000, 8'000'000, 0});
  feed.run(50, Step{8'000'000, 8'000'000, 3});
  ASSERT_GT(feed.controller.queueingDelayMillis(), 0);
  ASSERT_TRUE(feed.controller.capacity().has_value());
  const double target = feed.controller.targetBitrate();
  feed.controller.setRoute(TransportRoute::relay, feed.now, ControllerFeed::micros(feed.now));
  EXPECT_EQ(feed.controller.config(), direct.relayed());
  EXPECT_EQ(feed.controller.queueingDelayMillis(), 0);
  EXPECT_FALSE(feed.controller.capacity().has_value());
  EXPECT_EQ(feed.controller.receiveRate(), 0);
  EXPECT_EQ(feed.controller.targetBitrate(), target);  // the target is kept
  feed.run(20, Step{});
  feed.controller.setRoute(TransportRoute::direct, feed.now, ControllerFeed::micros(feed.now));
  EXPECT_EQ(feed.controller.config(), direct);
  EXPECT_EQ(feed.controller.receiveRate(), 0);
  EXPECT_EQ(feed.controller.queueingDelayMillis(), 0);
}

TEST(RateControllerTest, SamplesFromBeforeARouteChangeAreIgnored) {
  ControllerFeed feed;
  feed.run(50, Step{});
  // The new route's samples count from this stamp on; a report carrying an
  // older one leaves the delay estimate empty.
  const uint32_t boundary = ControllerFeed::micros(feed.now + 1000);
  feed.controller.setRoute(TransportRoute::relay, feed.now, boundary);
  feed.step(Step{8'000'000, 8'000'000, 50});
  EXPECT_EQ(feed.controller.queueingDelayMillis(), 0);
}

}  // namespace
}  // namespace halvern::media_transport::testing
