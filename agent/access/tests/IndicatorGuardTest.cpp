/*
 * Drives IndicatorGuard with made-up times and checks the actions it returns. The guard sleeps
 * until guestStarted; after that, indicator delivers a banner report and tick lets time pass, and
 * both evaluate the same state. A session moves between input resumed and input paused, and ends
 * when the banner stays missing too long. The guard only returns actions, so the tests need no
 * real banner, menu application or clock.
 */
#include "agent/access/IndicatorGuard.hpp"

#include <gtest/gtest.h>

namespace halvern::agent::access {
namespace {

using A = IndicatorGuard::Action;
using Actions = std::vector<A>;

TEST(IndicatorGuardTest, IdleGuardIgnoresEverything) {
  IndicatorGuard guard;
  EXPECT_TRUE(guard.tick(true, 1).empty());
  EXPECT_TRUE(guard.indicator({1}, true, 1).empty());
  EXPECT_TRUE(guard.displays().empty());
  EXPECT_FALSE(guard.isShown(true, 1));
}

TEST(IndicatorGuardTest, FollowsTheBannerThroughASession) {
  // Steps on one guard; each names the call, its time and what it returns.
  struct Step {
    const char* name;
    // An empty vector is not the same as none: it is a report that no display shows the banner,
    // and it goes to indicator.
    std::optional<std::vector<uint32_t>> report;  // none: a tick
    bool menuConnected;
    // Seconds on the same scale as guestStarted. The quarter steps are exact in binary, so checks
    // right at a limit, such as 102.5 or 104.75, do not suffer from rounding.
    double at;
    Actions expected;
  };
  struct Case {
    const char* name;
    std::vector<Step> steps;
  };
  // Every case starts a session at 100.0. pauseInput is expected only after an earlier
  // resumeInput: with no menu application from the start, the first tick returns openMenu alone,
  // because input has not been resumed yet.
  const Case cases[] = {
      {"first report must come within 5 s",
       {{"tick before", std::nullopt, true, 104.75, {}}, {"tick at 5 s", std::nullopt, true, 105.0, {A::endSession}},
        {"inactive afterwards", std::nullopt, true, 106, {}}}},
      {"a report resumes input once",
       {{"report", std::vector<uint32_t>{1}, true, 101.0, {A::resumeInput}},
        {"same report", std::vector<uint32_t>{1}, true, 101.5, {}}}},
      // A report counts for 2.5 s; then 2 s of grace.
      {"stale report pauses then ends",
       {{"report", std::vector<uint32_t>{1}, true, 100.0, {A::resumeInput}},
        {"at 2.5 s", std::nullopt, true, 102.5, {}},
        {"at 2.75 s", std::nullopt, true, 102.75, {A::pauseInput}},
        {"grace running", std::nullopt, true, 104.5, {}},
        {"grace over", std::nullopt, true, 104.75, {A::endSession}}}},
      {"menu app gone opens it once",
       {{"report", std::vector<uint32_t>{1}, true, 100.0, {A::resumeInput}},
        {"disconnected", std::nullopt, false, 100.25, {A::pauseInput, A::openMenu}},
        {"still disconnected", std::nullopt, false, 100.5, {}},
        {"2 s later", std::nullopt, false, 102.25, {A::endSession}}}},
      {"no menu app from the start", {{"first tick", std::nullopt, false, 100.25, {A::openMenu}}}},
      {"empty report hides the banner",
       {{"report", std::vector<uint32_t>{1}, true, 100.0, {A::resumeInput}},
        {"empty report", std::vector<uint32_t>{}, true, 100.5, {A::pauseInput}}}},
      {"coming back re-arms openMenu",
       {{"report", std::vector<uint32_t>{1}, true, 100.0, {A::resumeInput}},
        {"disconnected", std::nullopt, false, 100.25, {A::pauseInput, A::openMenu}},
        {"back", std::vector<uint32_t>{1, 2}, true, 101.0, {A::resumeInput}},
        {"disconnected again", std::nullopt, false, 101.25, {A::pauseInput, A::openMenu}}}},
      {"a report while disconnected never counts",
       {{"report", std::vector<uint32_t>{1}, false, 100.5, {A::openMenu}}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A new guard for each case, while the steps within a case share it, so each expected list
    // depends on the steps before it.
    IndicatorGuard guard;
    guard.guestStarted(100.0);
    for (const auto& s : c.steps) {
      SCOPED_TRACE(s.name);
      const auto actions = s.report ? guard.indicator(*s.report, s.menuConnected, s.at) : guard.tick(s.menuConnected, s.at);
      EXPECT_EQ(actions, s.expected);
    }
  }
}

TEST(IndicatorGuardTest, MissingSinceAndIsShown) {
  IndicatorGuard guard;
  guard.guestStarted(100);
  EXPECT_EQ(guard.missingSince(), 100);
  (void)guard.indicator({1}, true, 100);
  EXPECT_FALSE(guard.missingSince());
  // The limit is inclusive: a report from 100 still counts at exactly 102.5.
  EXPECT_TRUE(guard.isShown(true, 102.5));
  EXPECT_FALSE(guard.isShown(false, 101));
  (void)guard.tick(true, 102.75);
  // The banner counts as missing from the call that noticed it, not from 102.5 when the report ran
  // out. The 2 s of grace start here, which is why the stale case above ends at 104.75 and not at
  // 104.5.
  EXPECT_EQ(guard.missingSince(), 102.75);
  (void)guard.indicator({1}, false, 103);
  EXPECT_TRUE(guard.displays().empty());  // stored, then cleared by the evaluation
  guard.guestEnded();
  EXPECT_FALSE(guard.active());
  EXPECT_FALSE(guard.isShown(true, 103));
}

}  // namespace
}  // namespace halvern::agent::access
