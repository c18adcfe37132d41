/*
 * Drives the dial scheduler with hand-written times in seconds, so no clock or network is
 * involved. A dial needs enough silence, enough time since the last dial and few enough dials in
 * flight. Path changes, resumes and hearing from the peer shift those conditions, so the order of
 * calls on one plan matters.
 */
#include "media-transport/FastResumePlan.hpp"

#include <gtest/gtest.h>

namespace halvern::media_transport {
namespace {

TEST(FastResumePlanTest, DialsOnceSilenceReachesTheThreshold) {
  FastResumePlan plan;
  EXPECT_FALSE(plan.shouldDial(10.0, 1.9, 0));
  EXPECT_TRUE(plan.shouldDial(10.0, 2.0, 0));
  // A refusal does not restart the spacing, which still runs from the dial at 10.0.
  EXPECT_FALSE(plan.shouldDial(10.4, 2.4, 0));
  EXPECT_TRUE(plan.shouldDial(10.5, 2.5, 0));
}

TEST(FastResumePlanTest, SpacingGrowsWithSilence) {
  struct Case {
    double silence;
    double tooSoon;
    double spacing;
  };
  for (const Case& c : {Case{5, 0.49, 0.5}, Case{12, 0.99, 1.0}, Case{20, 1.99, 2.0}}) {
    SCOPED_TRACE(c.silence);
    FastResumePlan plan;
    ASSERT_TRUE(plan.shouldDial(100, c.silence, 0));
    EXPECT_FALSE(plan.shouldDial(100 + c.tooSoon, c.silence, 0));
    EXPECT_TRUE(plan.shouldDial(100 + c.spacing, c.silence, 0));
  }
  FastResumePlan plan;
  EXPECT_FALSE(plan.shouldDial(100, 35.0, 0));  // given up
  EXPECT_FALSE(plan.shouldDial(100, 5.0, 40));  // too many in flight
  // Dials at the same instant as the two refusals above, since neither was recorded as a dial.
  EXPECT_TRUE(plan.shouldDial(100, 5.0, 39));
}

TEST(FastResumePlanTest, PathChangeLowersTheThresholdForItsWindow) {
  FastResumePlan plan;
  plan.notePathChange(100);
  // One second of silence is enough within 10 s of the change; at 111 the usual 2 s applies again.
  EXPECT_TRUE(plan.shouldDial(105, 1.0, 0));
  EXPECT_FALSE(plan.shouldDial(111, 1.5, 0));
}

TEST(FastResumePlanTest, LeavingTheOldLinkGrantsFourQuickDials) {
  FastResumePlan plan;
  plan.notePathChange(100);
  EXPECT_TRUE(plan.shouldLeaveOldLink(101));
  EXPECT_FALSE(plan.shouldLeaveOldLink(101.1));
  double t = 101;
  ASSERT_TRUE(plan.shouldDial(t, 1.0, 0));
  // Starts at 1 because the dial at 101 already used the first of the four.
  for (int i = 1; i < 4; ++i) {
    SCOPED_TRACE(i);
    EXPECT_FALSE(plan.shouldDial(t + 0.19, 1.0, 0)) << "spacing 0.2 s";
    t += 0.2;
    EXPECT_TRUE(plan.shouldDial(t, 1.0, 0));
  }
  EXPECT_EQ(plan.quickDials(), 0);
  EXPECT_FALSE(plan.shouldDial(t + 0.2, 1.0, 0));  // back to 0.5 s
  EXPECT_TRUE(plan.shouldDial(t + 0.5, 1.0, 0));
  // A new change may leave again; an old one never.
  plan.notePathChange(200);
  // The refusal at 10.5 s does not use up the one leave per change, so the call at exactly 10 s
  // still succeeds.
  EXPECT_FALSE(plan.shouldLeaveOldLink(210.5));
  EXPECT_TRUE(plan.shouldLeaveOldLink(210));
}

TEST(FastResumePlanTest, ResumeSettlesAndHearingClearsSpacing) {
  FastResumePlan plan;
  plan.notePathChange(45);
  plan.noteResumed(50);
  // Silence is well past the threshold, so only the 2 s settling time after the resume holds this
  // dial back.
  EXPECT_FALSE(plan.shouldDial(51.99, 3.0, 0));
  EXPECT_TRUE(plan.shouldDial(52, 3.0, 0));
  EXPECT_FALSE(plan.shouldDial(52, 1.5, 0)) << "the path change was forgotten";
  plan.noteHeard();
  EXPECT_TRUE(plan.shouldDial(52.1, 3.0, 0));
}

}  // namespace
}  // namespace halvern::media_transport
