// The controller's measurements: rates, delay and queue, loss windows.
#include "media-transport/RateController.hpp"

#include <gtest/gtest.h>

#include <bit>
#include <vector>

#include "media-transport/tests/support/ControllerFeed.hpp"

namespace halvern::media_transport::testing {
namespace {

using Step = ControllerFeed::Step;
using viewer_protocol::TransportFeedback;

TransportFeedback report(uint32_t highest, uint16_t datagrams, uint16_t interval, uint64_t lost = 0) {
  TransportFeedback r;
  r.highestFrameSeq = highest;
  r.receivedDatagrams = datagrams;
  r.receivedBytes = datagrams * 1200u;
  r.intervalMillis = interval;
  r.lostFrameBitmap = lost;
  return r;
}

TEST(RateControllerMeasureTest, RatesFromReportsAndNotes) {
  RateController controller;
  EXPECT_FALSE(controller.offeredRate());
  controller.noteSent(1, 10, 10'000, std::nullopt);
  EXPECT_EQ(controller.noteSkipped(2'500), 2'500);
  EXPECT_EQ(controller.noteDeferred(2'500), 5'000);
  TransportFeedback first = report(1, 10, 20);
  controller.onFeedback(first, 1000);
  // No send rate before a second report gives an interval.
  EXPECT_FALSE(controller.offeredRate());
  EXPECT_DOUBLE_EQ(controller.receiveRate(), 12'000 * 8 / 0.02);
  controller.noteSent(2, 0, std::nullopt, std::nullopt);  // counted by datagrams
  controller.noteSent(3, 10, std::nullopt, std::nullopt);
  controller.noteSkipped(4'000);
  controller.onFeedback(report(3, 10, 20), 1020);
  EXPECT_DOUBLE_EQ(controller.sendRate(), 12'000 * 8 / 0.02);
  EXPECT_DOUBLE_EQ(*controller.offeredRate(), 16'000 * 8 / 0.02);
  EXPECT_DOUBLE_EQ(*controller.offeredRateSlow(), 16'000 * 8 / 0.02);
}

TEST(RateControllerMeasureTest, QueueingDelayAcrossWrappingStamps) {
  struct Case {
    const char* name;
    double start;     // ms
    uint32_t offset;  // viewer clock minus sender clock, µs
  };
  const std::vector<Case> cases = {
      {"no wrap", 10'000, 0x1000'0000},
      {"receive stamps wrap", 10'000, 0xFFFF'FFFF - 10'200'000},
      {"send stamps wrap", 4'294'800, 0x1000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ControllerFeed feed;
    feed.now = c.start;
    feed.viewerOffset = c.offset;
    feed.controller = RateController();
    feed.controller.setRoute(TransportRoute::direct, feed.now, 0);
    // 400 ms of a steady path, then a queue of 25 ms builds and stands.
    for (int i = 0; i < 20; ++i) {
      feed.step(Step{});
      EXPECT_NEAR(feed.controller.queueingDelayMillis(), 0, 1e-9);
      EXPECT_NE(feed.controller.signal(), RateController::Signal::overuse);
    }
    feed.run(30, Step{8'000'000, 8'000'000, 25});
    EXPECT_NEAR(feed.controller.queueingDelayMillis(), 25, 0.5);
  }
}

TEST(RateControllerMeasureTest, ReorderedSampleUpdatesTheDelayButNotTheTrend) {
  ControllerFeed feed;
  feed.run(10, Step{});
  TransportFeedback r = report(feed.frame, 17, 20);
  const uint32_t sent = ControllerFeed::micros(feed.now);
  // The second sample was sent before the first: a negative send delta.
  r.samples = {{sent, sent + feed.viewerOffset + 20'000}, {sent - 5'000, sent + feed.viewerOffset + 60'000}};
  feed.now += 20;
  feed.controller.onFeedback(r, feed.now);
  EXPECT_GT(feed.controller.queueingDelayMillis(), 5);
  EXPECT_EQ(feed.controller.signal(), RateController::Signal::normal);
}

TEST(RateControllerMeasureTest, LossWindows) {
  struct Report {
    uint32_t highest;
    uint16_t datagrams;
    uint64_t lost;
  };
  struct Case {
    const char* name;
    int64_t datagramsPerFrame;
    uint32_t framesSent;
    std::vector<Report> reports;
    double expectedLoss;
    double expectedUnrecovered;
  };
  // Frames are noted as sent before the reports, one report every 250 ms.
  // A window expects the datagrams of the frames before the newest one
  // reported and counts every datagram reported (the newest frame's too);
  // these few frames make a window only once it is a second old.
  const std::vector<Case> cases = {
      // The first report only sets the baseline, whatever it says.
      {"first report judges nothing", 10, 5, {{5, 0, 0b11111}}, 0, 0},
      // Frames 1..5 expected (50), 45 reported received: 10 %.
      {"datagram loss",
       10,
       8,
       {{1, 10, 0}, {2, 5, 0}, {3, 5, 0}, {4, 10, 0}, {5, 5, 0}, {6, 10, 0}, {7, 10, 0}},
       0.1,
       0},
      {"frame not advancing judges nothing", 10, 3, {{1, 10, 0}, {1, 0, 0}, {1, 0, 0}, {1, 0, 0}}, 0, 0},
      // Given-up frames in the bitmap: 2 of the 5 frames the window covers.
      {"unrecovered frames",
       10,
       8,
       {{1, 10, 0}, {2, 10, 0}, {3, 10, 1}, {4, 10, 0}, {5, 10, 0}, {6, 10, 1}, {7, 10, 0}},
       0,
       2.0 / 5},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RateController controller;
    controller.setRoute(TransportRoute::direct, 0, 0);
    for (uint32_t f = 1; f <= c.framesSent; ++f)
      controller.noteSent(f, c.datagramsPerFrame, std::nullopt, std::nullopt);
    double now = 1000;
    for (const Report& r : c.reports) {
      now += 250;
      controller.onFeedback(report(r.highest, r.datagrams, 250, r.lost), now);
    }
    EXPECT_DOUBLE_EQ(controller.lossFraction(), c.expectedLoss);
    EXPECT_DOUBLE_EQ(controller.unrecoveredFraction(), c.expectedUnrecovered);
  }
}

TEST(RateControllerMeasureTest, LossWindowAcrossTheFrameNumberWrap) {
  // The "datagram loss" case above with frame numbers that wrap past
  // 2^32 - 1 after the second report: still 10 %.
  const uint32_t base = 0xFFFF'FFFDu;
  RateController controller;
  controller.setRoute(TransportRoute::direct, 0, 0);
  for (uint32_t i = 1; i <= 8; ++i) controller.noteSent(base + i, 10, std::nullopt, std::nullopt);
  const uint16_t received[] = {10, 5, 5, 10, 5, 10, 10};
  double now = 1000;
  for (uint32_t i = 1; i <= 7; ++i) {
    now += 250;
    controller.onFeedback(report(base + i, received[i - 1], 250), now);
  }
  EXPECT_DOUBLE_EQ(controller.lossFraction(), 0.1);
}

TEST(RateControllerMeasureTest, SmallWindowsAreNeverJudged) {
  // One datagram per frame and every one lost: nine expected datagrams
  // never make a verdict however long they take; the tenth does.
  RateController controller;
  double now = 1000;
  controller.noteSent(1, 1, std::nullopt, std::nullopt);
  controller.onFeedback(report(1, 0, 250), now);
  for (uint32_t f = 2; f <= 10; ++f) {
    controller.noteSent(f, 1, std::nullopt, std::nullopt);
    now += 250;
    controller.onFeedback(report(f, 0, 250), now);
    EXPECT_EQ(controller.lossFraction(), 0);
  }
  controller.noteSent(11, 1, std::nullopt, std::nullopt);
  now += 250;
  controller.onFeedback(report(11, 0, 250), now);
  EXPECT_EQ(controller.lossFraction(), 1);
}

TEST(RateControllerMeasureTest, LongJumpCountsInFrames) {
  // 300 frames pass between two reports: the 256-slot ring cannot tell
  // their datagrams, so frames are the unit (30 of 300 lost: 10 %).
  RateController controller;
  for (uint32_t f = 1; f <= 400; ++f) controller.noteSent(f, 10, std::nullopt, std::nullopt);
  controller.onFeedback(report(50, 10, 20), 1000);
  controller.onFeedback(report(350, 200, 60, (uint64_t{1} << 30) - 1), 1060);
  EXPECT_DOUBLE_EQ(controller.lossFraction(), 0.1);
}

TEST(RateControllerMeasureTest, QuietPathDrainsItsQueueEstimate) {
  ControllerFeed feed;
  feed.run(10, Step{});
  feed.run(10, Step{8'000'000, 8'000'000, 40});
  const double queued = feed.controller.queueingDelayMillis();
  ASSERT_GT(queued, 30);
  // Nothing sent, nothing received, no samples: the estimate decays by
  // 0.8 per 16.7 ms.
  feed.step(Step{0, 0, 0, 0, 50, false, false});
  EXPECT_NEAR(feed.controller.queueingDelayMillis(), queued * std::pow(0.8, 50 / (1000.0 / 60)), 0.01);
}

}  // namespace
}  // namespace halvern::media_transport::testing
