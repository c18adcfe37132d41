#include "media-transport/RecoveryPlanner.hpp"

#include <gtest/gtest.h>

namespace halvern::media_transport {
namespace {

using Action = RecoveryPlanner::Action;
using viewer_protocol::KeyframeReason;
using viewer_protocol::TransportFeedback;

TransportFeedback ack(uint32_t frame, uint32_t highest = 0) {
  TransportFeedback f;
  f.highestFrameSeq = highest ? highest : frame;
  f.ackFrameSeq = frame;
  return f;
}

// A planner whose viewer acknowledged token-bearing frame 3 after key
// frame 1.
struct Acknowledged {
  RecoveryPlanner p{true};
  uint64_t now = 10'000'000;
  Acknowledged() {
    p.noteSent(1, 100, true, false, now);
    p.noteSent(2, std::nullopt, false, false, now + 10'000);
    p.noteSent(3, 101, false, false, now + 20'000);
    (void)p.retryRefusedRequest(now + 40'000);
    EXPECT_EQ(p.onFeedback(ack(3)), 101);
    now += 50'000;
  }
};

TEST(RecoveryPlannerTest, WithoutAcknowledgementsLossesForceKeyframes) {
  RecoveryPlanner p(true);
  EXPECT_EQ(p.onKeyframeRequest(KeyframeReason::frameLost, 1'000'000), Action::keyframe);
  EXPECT_EQ(p.onKeyframeRequest(KeyframeReason::frameLost, 1'999'999), Action::none);  // still pending
  EXPECT_EQ(p.onKeyframeRequest(KeyframeReason::decoderError, 1'999'999), Action::none);
  EXPECT_EQ(p.onKeyframeRequest(KeyframeReason::frameLost, 2'000'000), Action::keyframe);
  EXPECT_EQ(p.statistics().keyframes, 2);
}

TEST(RecoveryPlannerTest, AcknowledgedTokensAnswerLossesWithRecoveryFrames) {
  Acknowledged a;
  EXPECT_TRUE(a.p.hasAcknowledged());
  EXPECT_EQ(a.p.fastestAckMicros(), 20'000u);
  // Three recoveries without progress, spaced 400 ms while outstanding,
  // then the gate.
  EXPECT_EQ(a.p.onKeyframeRequest(KeyframeReason::frameLost, a.now), Action::recovery);
  EXPECT_EQ(a.p.onKeyframeRequest(KeyframeReason::frameLost, a.now + 399'999), Action::none);
  EXPECT_EQ(a.p.onKeyframeRequest(KeyframeReason::frameLost, a.now + 400'000), Action::recovery);
  EXPECT_EQ(a.p.onKeyframeRequest(KeyframeReason::frameLost, a.now + 800'000), Action::recovery);
  EXPECT_EQ(a.p.onKeyframeRequest(KeyframeReason::frameLost, a.now + 1'200'000), Action::keyframe);
  EXPECT_EQ(a.p.statistics().recoveries, 3);
}

TEST(RecoveryPlannerTest, OnlyRealTokensAreAcknowledged) {
  RecoveryPlanner p(true);
  p.noteSent(10, 5, true, false, 0);
  p.noteSent(11, -1, false, false, 1);
  p.noteSent(12, std::nullopt, false, false, 2);
  EXPECT_EQ(p.onFeedback(ack(12)), 5);        // walks back to the key frame's token
  EXPECT_FALSE(p.onFeedback(ack(12)));        // not above the last acknowledged
  EXPECT_FALSE(p.onFeedback(ack(9, 12)));     // before the key frame
  RecoveryPlanner none(true);
  none.noteSent(10, -1, true, false, 0);
  none.noteSent(11, -1, false, false, 1);
  EXPECT_FALSE(none.onFeedback(ack(11)));
  EXPECT_FALSE(none.hasAcknowledged());
  // A key frame numbered 0 (after the numbers wrapped) is acknowledged too.
  RecoveryPlanner wrapped(true);
  wrapped.noteSent(0, 8, true, false, 0);
  EXPECT_EQ(wrapped.onFeedback(ack(0)), 8);
  RecoveryPlanner off(false);
  off.noteSent(10, 5, true, false, 0);
  EXPECT_FALSE(off.onFeedback(ack(10)));
}

// Frame numbers wrap past 2^32 - 1 after the key frame: acknowledgements
// of the frames after the wrap still count, and an old one still does not.
TEST(RecoveryPlannerTest, AcknowledgementsAcrossTheFrameNumberWrap) {
  RecoveryPlanner p(true);
  p.noteSent(0xFFFF'FFFEu, 5, true, false, 0);
  p.noteSent(0xFFFF'FFFFu, 6, false, false, 1);
  p.noteSent(0, 7, false, false, 2);
  p.noteSent(1, 8, false, true, 3);  // a recovery frame
  EXPECT_EQ(p.onFeedback(ack(0)), 7);
  EXPECT_FALSE(p.onFeedback(ack(0xFFFF'FFFFu, 0)));  // older than the last acknowledged
  EXPECT_EQ(p.onFeedback(ack(1)), 8);
  EXPECT_EQ(p.statistics().acknowledgements, 2);
  EXPECT_FALSE(p.onFeedback(ack(0xFFFF'FFF0u, 1)));  // before the key frame
}

TEST(RecoveryPlannerTest, RefusedRequestIsRetriedWhenTheKeyframeWasLost) {
  RecoveryPlanner p(false);
  p.noteSent(20, std::nullopt, true, false, 1'000'000);
  EXPECT_EQ(p.onKeyframeRequest(KeyframeReason::frameLost, 1'100'000), Action::none);
  TransportFeedback lost;
  lost.highestFrameSeq = 22;
  lost.lostFrameBitmap = uint64_t{1} << 2;
  (void)p.onFeedback(lost);
  EXPECT_EQ(p.retryRefusedRequest(1'120'000), Action::keyframe);
  EXPECT_EQ(p.retryRefusedRequest(1'140'000), Action::none);
}

TEST(RecoveryPlannerTest, FeedbackGapRefreshesOnDirectRoutesOnly) {
  struct Case {
    const char* name;
    TransportRoute route;
    std::vector<Action> actions;
  };
  const Case cases[] = {
      {"direct", TransportRoute::direct, {Action::recovery, Action::none, Action::recovery, Action::keyframe}},
      {"relay", TransportRoute::relay, {Action::none, Action::none, Action::none, Action::none}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Acknowledged a;
    a.p.setRoute(c.route);
    const uint64_t gap = a.now + 300'000;  // 310 ms after the last report
    std::vector<Action> got;
    got.push_back(a.p.retryRefusedRequest(gap));
    // The refresh frame goes out; no acknowledgement follows. The wait is
    // max(100 ms, 1.5 x 20 ms).
    a.p.noteSent(4, 102, false, true, gap + 1'000);
    got.push_back(a.p.retryRefusedRequest(gap + 100'999));
    got.push_back(a.p.retryRefusedRequest(gap + 101'000));
    a.p.noteSent(5, 103, false, true, gap + 102'000);
    got.push_back(a.p.retryRefusedRequest(gap + 202'000));
    EXPECT_EQ(got, c.actions);
  }
}

TEST(RecoveryPlannerTest, FeedbackFromBeforeTheResumeKeyframeIsIgnored) {
  Acknowledged a;
  EXPECT_EQ(a.p.onKeyframeRequest(KeyframeReason::resume, a.now), Action::keyframe);
  a.p.noteSent(9, 200, true, false, a.now + 50'000);
  EXPECT_FALSE(a.p.onFeedback(ack(8)));
  EXPECT_EQ(a.p.retryRefusedRequest(a.now + 60'000), Action::none);
  // Losses reported within 4 s of the resume key frame predate it.
  EXPECT_EQ(a.p.onKeyframeRequest(KeyframeReason::frameLost, a.now + 3'000'000), Action::none);
  EXPECT_EQ(a.p.gate().refused, 1);
  // A report that reaches the key frame ends the stale window.
  EXPECT_EQ(a.p.onFeedback(ack(9)), 200);
  EXPECT_EQ(a.p.onKeyframeRequest(KeyframeReason::frameLost, a.now + 3'100'000), Action::recovery);
}

TEST(RecoveryPlannerTest, SkippedFramesUseRecoveryWhenPossible) {
  Acknowledged a;
  EXPECT_EQ(a.p.onSenderSkipped(a.now), Action::recovery);
  EXPECT_EQ(a.p.onSenderSkipped(a.now + 1), Action::none);
  EXPECT_EQ(a.p.onSenderSkipped(a.now + 400'000), Action::recovery);
  RecoveryPlanner cold(true);
  EXPECT_EQ(cold.onSenderSkipped(0), Action::keyframe);
}

}  // namespace
}  // namespace halvern::media_transport
