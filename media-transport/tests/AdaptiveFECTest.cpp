/*
 * Exercises AdaptiveFEC, which turns reported loss and round trips into a level, a group size and
 * a repair count. Some cases set level, lossEstimate and hasMeasurement directly, so the shape
 * calculation is tested apart from the measuring. Others call noteSent and onFeedback in turn, as
 * Loop does, and read the fields that result; the first feedback only sets the starting point for
 * the later ones.
 */
#include "media-transport/AdaptiveFEC.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "media-transport/tests/Binomial.hpp"

namespace halvern::media_transport {
namespace {

using viewer_protocol::TransportFeedback;

using testing::moreThanLost;

// `received` counts the datagrams of one interval, not a running total: Loop passes 90 for each
// frame of 100 at 10 % loss.
TransportFeedback report(uint32_t highest, uint16_t received, uint16_t intervalMillis = 50) {
  TransportFeedback f;
  f.highestFrameSeq = highest;
  f.receivedDatagrams = received;
  f.intervalMillis = intervalMillis;
  return f;
}

TEST(AdaptiveFECTest, KeyframeGroupSizes) {
  struct Case {
    int64_t level, plain, key;
  };
  const std::vector<Case> cases = {{0, 16, 8}, {1, 8, 4}, {2, 4, 4}, {3, 3, 3}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.level);
    AdaptiveFEC fec;
    fec.level = c.level;
    EXPECT_EQ(fec.groupSize(), c.plain);
    EXPECT_EQ(fec.groupSize(false), c.plain);
    // Key frames halve the group but not below 4: 16 becomes 8 and 8 becomes 4, while 4 and 3 stay
    // as they are.
    EXPECT_EQ(fec.groupSize(true), c.key);
  }
}

TEST(AdaptiveFECTest, ShapeWithoutMeasurement) {
  struct Case {
    const char* name;
    int64_t fragments;
    bool keyframe, reedSolomon;
    FECShape shape;
  };
  // A fresh object answers with groups of 8 and 4, the row of level 1 above; with no fragments it
  // falls back to that even under Reed-Solomon. The Reed-Solomon key frame gets one repair per 4
  // fragments, 32 / 4 = 8, the others one per 8.
  const std::vector<Case> cases = {
      {"xor only", 40, false, false, {8, 1}},
      {"xor only key frame", 40, true, false, {4, 1}},
      {"no fragments", 0, false, true, {8, 1}},
      // 2 groups of 20; cap round(20 / 8) = round(2.5) = 3.
      {"40 fragments", 40, false, true, {20, 3}},
      {"small frame", 9, false, true, {9, 1}},
      {"key frame", 32, true, true, {32, 8}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    AdaptiveFEC fec;
    EXPECT_EQ(fec.shape(c.fragments, c.keyframe, c.reedSolomon), c.shape);
  }
}

TEST(AdaptiveFECTest, ShapeMeetsTheFailureTargetWithFewestRepairs) {
  struct Case {
    double loss;
    uint64_t roundTrip;
  };
  const std::vector<Case> cases = {{0.001, 20'000}, {0.01, 20'000}, {0.05, 80'000}, {0.2, 200'000}, {0.4, 5'000}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.loss);
    AdaptiveFEC fec;
    fec.hasMeasurement = true;
    fec.lossEstimate = c.loss;
    fec.level = 3;  // x = 3, so u = round(32 / 3) = 11 for 64 fragments
    fec.noteRoundTrip(c.roundTrip);
    const FECShape s = fec.shape(64, false, true);
    ASSERT_EQ(s.groupSize, 32);
    if (c.loss >= 0.05) {
      EXPECT_GT(s.repairs, 1);
    }
    // 64 fragments make two groups of 32, and each gets half of the frame's allowed failure.
    const double target = fec.frameFailureTarget() / 2;
    // Mirrors the padded loss: 1.5 times the estimate, kept between 0.003 and 0.5. Loss 0.001 is
    // raised to 0.003, and 0.4 is cut from 0.6 to 0.5.
    const double p = c.loss <= 0.002 ? 0.003 : std::min(1.5 * c.loss, 0.5);
    if (s.repairs < 11) {
      EXPECT_LE(moreThanLost(32 + s.repairs, s.repairs, p), target + 1e-12);
    }
    // One repair fewer must miss the target, which proves the count is the smallest; a single
    // repair has no smaller count to try.
    if (s.repairs > 1) {
      EXPECT_GT(moreThanLost(32 + s.repairs - 1, s.repairs - 1, p), target - 1e-12);
    }
  }
}

TEST(AdaptiveFECTest, FailureTargetAndRoundTrips) {
  AdaptiveFEC fec;
  EXPECT_EQ(fec.roundTripMicros(), std::nullopt);
  EXPECT_DOUBLE_EQ(fec.frameFailureTarget(), 0.002);
  fec.noteRoundTrip(100'000);
  EXPECT_DOUBLE_EQ(fec.frameFailureTarget(), 0.004);
  fec.noteRoundTrip(1'000);
  EXPECT_DOUBLE_EQ(fec.frameFailureTarget(), 0.05);
  fec.noteRoundTrip(0);
  EXPECT_DOUBLE_EQ(fec.frameFailureTarget(), 0.002);
  // Only the last 16 samples count.
  AdaptiveFEC ring;
  ring.noteRoundTrip(10);
  // Sixteen newer samples push out the 10; the result is then the smallest of those left, 500, not
  // the latest, 515.
  for (int i = 0; i < 16; ++i) ring.noteRoundTrip(500 + static_cast<uint64_t>(i));
  EXPECT_EQ(ring.roundTripMicros(), 500u);
}

TEST(AdaptiveFECTest, FirstFeedbackOnlyInitialises) {
  AdaptiveFEC fec;
  fec.onFeedback(report(0, 100), 1'000);
  EXPECT_EQ(fec.lastHighest, 0u);
  EXPECT_TRUE(fec.newestUncounted);
  EXPECT_EQ(fec.expected, 0);

  AdaptiveFEC later;
  later.sent[5] = {5, 10, 1'000};
  later.onFeedback(report(5, 10), 21'000);
  EXPECT_EQ(later.lastHighest, 5u);
  EXPECT_EQ(later.roundTripMicros(), 20'000u);  // taken when it can
  later.noteSent(6, 10, 30'000);
  EXPECT_EQ(later.lastHighest, 5u);  // noteSent keeps an existing value
}

// Sends frames of 100 datagrams and reports them, 50 ms apart.
struct Loop {
  AdaptiveFEC fec;
  uint32_t seq = 0;
  uint64_t now = 1'000'000;

  // `seq` and `now` carry on between calls, so a change of loss hits the same stream; afterwards
  // `seq` is the last frame sent.
  void run(int frames, double loss) {
    for (int i = 0; i < frames; ++i) {
      fec.noteSent(++seq, 100, now);
      now += 50'000;
      fec.onFeedback(report(seq, static_cast<uint16_t>(std::lround(100 * (1 - loss)))), now);
    }
  }
};

TEST(AdaptiveFECTest, LossWindowAndLevels) {
  Loop loop;
  loop.run(3, 0);
  EXPECT_FALSE(loop.fec.hasMeasurement);
  loop.run(40, 0.10);
  ASSERT_TRUE(loop.fec.hasMeasurement);
  EXPECT_GT(loop.fec.lossEstimate, 0.05);
  EXPECT_EQ(loop.fec.level, 3);
  // Recovery: the estimate falls with gain 0.15 and the level steps down.
  loop.run(200, 0);
  EXPECT_LT(loop.fec.lossEstimate, 0.003);
  EXPECT_EQ(loop.fec.level, 0);
}

// Frame numbers wrap past 2^32 - 1: loss is still measured after the wrap,
// and a report older than the newest one does not move the highest back.
TEST(AdaptiveFECTest, LossIsMeasuredAcrossTheFrameNumberWrap) {
  Loop loop;
  loop.seq = 0xFFFF'FFFFu - 30;
  loop.run(40, 0);  // wraps at the 31st frame
  ASSERT_TRUE(loop.fec.hasMeasurement);
  EXPECT_LT(loop.fec.lossEstimate, 0.003);
  loop.run(40, 0.10);
  EXPECT_EQ(loop.fec.lastHighest, loop.seq);
  EXPECT_GT(loop.fec.lossEstimate, 0.05);
  EXPECT_EQ(loop.fec.level, 3);

  loop.now += 50'000;
  // The newest frame is now 49, and 0xFFFF'FFF0 is far larger as a plain number, so only a
  // wrap-aware comparison sees it as older.
  loop.fec.onFeedback(report(0xFFFF'FFF0u, 0), loop.now);  // from before the wrap
  EXPECT_EQ(loop.fec.lastHighest, loop.seq);
}

TEST(AdaptiveFECTest, LateReportCountsNothing) {
  Loop loop;
  loop.run(20, 0);
  const int64_t expected = loop.fec.expected;
  const int64_t received = loop.fec.received;
  loop.fec.noteSent(++loop.seq, 100, loop.now);
  // 50 ms interval: more than 1.5 * 50 + 10 = 85 ms later is late.
  loop.now += 86'000;
  // Reporting 0 of 100 would look like total loss if it were counted. The counters stay put, yet
  // the highest frame still moves on.
  loop.fec.onFeedback(report(loop.seq, 0), loop.now);
  EXPECT_EQ(loop.fec.expected, expected);
  EXPECT_EQ(loop.fec.received, received);
  EXPECT_EQ(loop.fec.lastHighest, loop.seq);
}

}  // namespace
}  // namespace halvern::media_transport
