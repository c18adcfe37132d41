/*
 * Sends made-up video datagrams over a simulated link and checks its timing, queue, losses and
 * viewer feedback. A test adjusts a plain configuration, sends at the link's current time and
 * moves the clock with advanceTo, in microseconds. It then reads the passages, arrivals, totals or
 * returned reports. Nothing is delivered until the clock is advanced, so each test runs on well
 * past its last send.
 */
#include "test-support/LinkSimulator.hpp"

#include <gtest/gtest.h>

#include <vector>

#include "media-transport/tests/support/TestDatagrams.hpp"

namespace halvern::media_transport::testing {
namespace {

using test_support::LinkSimulator;

Bytes video(uint32_t frame, uint16_t index, uint16_t count, int64_t size, uint32_t sendTime = 0) {
  return videoDatagram(frame, index, count, size, sendTime);
}

LinkSimulator::Config plainLink() {
  LinkSimulator::Config config;
  config.bitsPerSecond = 10'000'000;
  // Room for the largest burst sent at once on this queue, 100 datagrams of 1250 bytes or 125,000
  // bytes, so only tests that shrink the queue see drops from it.
  config.queueBytes = 1'000'000;
  config.oneWayDelayMicros = 20'000;
  return config;
}

TEST(LinkSimulatorTest, SerialisesAtTheBottleneckRateThenDelays) {
  LinkSimulator link(plainLink(), 0);
  link.recordArrivals = true;
  // 1250 bytes at 10 Mbit/s take 1 ms on the link.
  for (uint16_t i = 0; i < 10; ++i) ASSERT_TRUE(link.send(video(1, i, 10, 1250)));
  (void)link.advanceTo(100'000);
  ASSERT_EQ(link.passages().size(), 10u);
  ASSERT_EQ(link.arrivals.size(), 10u);
  for (size_t i = 0; i < 10; ++i) {
    SCOPED_TRACE(i);
    // Datagram 3 starts at 3000 µs when the three before it are through, leaves at 4000 and
    // arrives 20 ms later, at 24,000.
    EXPECT_EQ(link.passages()[i].serviceMicros, 1000 * i);
    EXPECT_EQ(link.passages()[i].departedMicros, 1000 * (i + 1));
    EXPECT_EQ(link.arrivals[i].first, 1000 * (i + 1) + 20'000);
  }
}

TEST(LinkSimulatorTest, DropTailQueue) {
  LinkSimulator::Config config = plainLink();
  config.queueBytes = 5'000;
  LinkSimulator link(config, 0);
  // One datagram goes on the link at once, five wait, four find no room.
  for (uint16_t i = 0; i < 10; ++i) ASSERT_TRUE(link.send(video(1, i, 10, 1000)));
  (void)link.advanceTo(100'000);
  // send returned true for the dropped datagrams as well, so the loss shows in the totals and not
  // in its result.
  EXPECT_EQ(link.totals().droppedForQueue, 4);
  EXPECT_EQ(link.totals().delivered, 6);
}

TEST(LinkSimulatorTest, LossRates) {
  struct Case {
    const char* name;
    double random;
    double burstEnter;
    // Has no effect in the rows with burstEnter 0, as they never enter the bad state.
    double burstExit;
    double expectedLoss;
  };
  // Two-state loss: the bad state lasts 1 / exit datagrams on average and
  // is entered with probability enter, so the long-run loss is
  // enter / (enter + exit).
  const std::vector<Case> cases = {
      {"1 % random", 0.01, 0, 0.3, 0.01},
      {"5 % random", 0.05, 0, 0.3, 0.05},
      {"bursts", 0, 0.01, 0.24, 0.04},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LinkSimulator::Config config = plainLink();
    config.randomLoss = c.random;
    config.burstEnter = c.burstEnter;
    config.burstExit = c.burstExit;
    // 100 bytes take 0.08 µs at this rate and sends are 10 µs apart, so no queue builds up and the
    // loss model alone decides what is dropped.
    config.bitsPerSecond = 1e10;
    LinkSimulator link(config, 0);
    for (int i = 0; i < 40'000; ++i) {
      ASSERT_TRUE(link.send(video(1, 0, 1, 100)));
      (void)link.advanceTo(link.now() + 10);
    }
    const double loss = static_cast<double>(link.totals().droppedForLoss) / 40'000;
    // The margin is 15 % of the expected rate: for 1 % loss, 340 to 460 drops out of 40,000 pass.
    EXPECT_NEAR(loss, c.expectedLoss, c.expectedLoss * 0.15);
  }
}

TEST(LinkSimulatorTest, FixedSeedRepeatsExactly) {
  // Returns the arrival times of one whole run. Loss changes how many there are and jitter changes
  // their values, so comparing the lists covers both random effects.
  const auto run = [](uint64_t seed) {
    LinkSimulator::Config config = plainLink();
    config.seed = seed;
    config.randomLoss = 0.1;
    config.jitterMicros = 3'000;
    LinkSimulator link(config, 0);
    link.recordArrivals = true;
    for (uint16_t i = 0; i < 200; ++i) {
      (void)link.send(video(i / 10u + 1, i % 10u, 10, 1000));
      (void)link.advanceTo(link.now() + 500);
    }
    (void)link.advanceTo(link.now() + 100'000);
    std::vector<uint64_t> times;
    for (const auto& [at, bytes] : link.arrivals) times.push_back(at);
    return times;
  };
  EXPECT_EQ(run(3), run(3));
  EXPECT_NE(run(3), run(4));
}

TEST(LinkSimulatorTest, CapacityStepsChangeTheServiceRate) {
  LinkSimulator::Config config = plainLink();
  // From 50 ms on the rate is halved.
  config.steps = {{50'000, 5'000'000}};
  LinkSimulator link(config, 0);
  for (uint16_t i = 0; i < 100; ++i) ASSERT_TRUE(link.send(video(1, i, 100, 1250)));
  (void)link.advanceTo(1'000'000);
  const auto& passages = link.passages();
  // Datagram 10 starts at 10 ms, before the step, and its 10,000 bits take 1 ms. The first 50 fill
  // the time up to the step, so datagram 80 is sent at 5 Mbit/s and takes 2 ms.
  EXPECT_EQ(passages[10].departedMicros - passages[10].serviceMicros, 1000u);
  EXPECT_EQ(passages[80].departedMicros - passages[80].serviceMicros, 2000u);
  // A step already applies at its own instant, not one microsecond later.
  EXPECT_EQ(link.rateAt(49'999), 10'000'000);
  EXPECT_EQ(link.rateAt(50'000), 5'000'000);
}

TEST(LinkSimulatorTest, ViewerFeedbackComesBackAfterTheReverseDelay) {
  struct Case {
    const char* name;
    bool feedbackLost;
  };
  for (const Case& c : {Case{"reports arrive", false}, Case{"reports lost", true}}) {
    SCOPED_TRACE(c.name);
    LinkSimulator::Config config = plainLink();
    config.feedbackLost = c.feedbackLost;
    LinkSimulator link(config, 0);
    // Three frames of four datagrams, one every 5 ms; frame 2 loses one
    // datagram for good (never sent).
    for (uint32_t f = 1; f <= 3; ++f) {
      for (uint16_t i = 0; i < 4; ++i) {
        if (f == 2 && i == 1) continue;
        ASSERT_TRUE(link.send(video(f, i, 4, 1000, static_cast<uint32_t>(link.now()))));
      }
      (void)link.advanceTo(link.now() + 5'000);
    }
    std::vector<viewer_protocol::TransportFeedback> reports;
    // Runs on to one second so that the viewer has time to give up on frame 2 and its reports can
    // travel back.
    while (link.now() < 1'000'000) {
      for (auto& r : link.advanceTo(link.now() + 1'000)) reports.push_back(std::move(r));
    }
    // Reports are counted even when the link loses them, which shows that the viewer did send
    // some.
    EXPECT_GT(link.totals().reports, 0);
    if (c.feedbackLost) {
      EXPECT_TRUE(reports.empty());
      continue;
    }
    ASSERT_FALSE(reports.empty());
    uint64_t bytes = 0;
    uint64_t lost = 0;
    for (const auto& r : reports) {
      bytes += r.receivedBytes;
      // Bit n of a report stands for the frame n below its own highest one, so each bitmap is
      // shifted to count from frame 3. Frame 2 as bit 0 of a report whose highest is 2 moves up by
      // one to bit 1.
      lost |= r.lostFrameBitmap << (r.highestFrameSeq >= 3 ? 0 : 3 - r.highestFrameSeq);
      EXPECT_LE(r.highestFrameSeq, 3u);
    }
    // Eleven of the twelve datagrams were sent, 1000 bytes each. The sum works because each report
    // counts only the bytes since the one before.
    EXPECT_EQ(bytes, 11'000u);
    EXPECT_EQ(reports.back().highestFrameSeq, 3u);
    // Frame 2 (bit 1 below frame 3) was given up by the viewer.
    EXPECT_EQ(lost & 0b10, 0b10u);
  }
}

}  // namespace
}  // namespace halvern::media_transport::testing
