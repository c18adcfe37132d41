/*
 * The tests feed made-up times in microseconds and pass sizes to the logic that decides when a
 * still picture gets another refinement pass. due() answers from the last submission,
 * noteSubmitted() records a new picture (false) or a pass (true), and notePassOutput() reports the
 * size that pass produced. No clock is read, so each boundary is hit exactly.
 */
#include "capture/IdleRefinement.hpp"

#include <gtest/gtest.h>

namespace halvern::capture {
namespace {

TEST(IdleRefinementTest, FirstPassAfterQuietThenAtTheInterval) {
  IdleRefinement r;
  EXPECT_FALSE(r.due(1'000'000));  // nothing submitted yet
  r.noteSubmitted(0, false);
  struct Case {
    uint64_t now;
    bool due;
  };
  // Boundaries of idleMicros (100 ms) after the picture.
  for (const Case c : {Case{99'999, false}, Case{100'000, true}}) {
    SCOPED_TRACE(c.now);
    EXPECT_EQ(r.due(c.now), c.due);
  }
  r.noteSubmitted(100'000, true);
  // Then intervalMicros (50 ms) after the pass.
  for (const Case c : {Case{149'999, false}, Case{150'000, true}}) {
    SCOPED_TRACE(c.now);
    EXPECT_EQ(r.due(c.now), c.due);
  }
}

TEST(IdleRefinementTest, SettlesOnlyAfterALargePassAndTwoSmallOnes) {
  struct Case {
    const char* name;
    std::vector<int> passes;
    bool settled;
  };
  // 15,999 is one byte short of 16,000, four times a small limit of 4,000. Small passes count
  // towards settling only after a large one, and 5,000 bytes restarts their count.
  const Case cases[] = {
      {"large then two small", {20'000, 3'000, 2'000}, true},
      {"large then one small", {20'000, 3'000}, false},
      {"small passes only", {3'000, 3'000, 3'000, 3'000}, false},
      {"a normal pass breaks the run", {20'000, 3'000, 5'000, 3'000}, false},
      {"just under four times small is not large", {15'999, 3'000, 3'000}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    IdleRefinement r;
    r.noteSubmitted(0, false);
    uint64_t now = 100'000;
    for (int bytes : c.passes) {
      r.noteSubmitted(now, true);
      r.notePassOutput(bytes);
      now += 50'000;
    }
    EXPECT_EQ(r.settled(), c.settled);
    // now is a full interval after the last pass, so time alone would allow another.
    EXPECT_EQ(r.due(now), !c.settled);
  }
}

TEST(IdleRefinementTest, StopsAtMaxPassesAndRestartsWithANewPicture) {
  for (const auto& config : {IdleRefinement::Config{}, IdleRefinement::Config::lowLatency()}) {
    SCOPED_TRACE(config.maxPasses);
    IdleRefinement r(config);
    r.noteSubmitted(0, false);
    uint64_t now = 100'000;
    for (int i = 0; i < config.maxPasses; ++i) {
      ASSERT_TRUE(r.due(now));
      r.noteSubmitted(now, true);
      // Small passes without a large one never settle, which leaves the pass limit as the reason
      // to stop.
      r.notePassOutput(config.settledBytes - 1);
      now += 50'000;
    }
    EXPECT_FALSE(r.due(now));
    EXPECT_EQ(r.totalPasses(), config.maxPasses);

    r.noteSubmitted(now, false);  // a new picture: quiet time again
    EXPECT_FALSE(r.due(now + 99'999));
    EXPECT_TRUE(r.due(now + 100'000));
    // The total runs on across pictures, while the limit applies to each picture.
    EXPECT_EQ(r.totalPasses(), config.maxPasses);
  }
}

TEST(IdleRefinementTest, TimeDifferencesWrap) {
  IdleRefinement r;
  const uint64_t nearEnd = UINT64_MAX - 50'000;
  r.noteSubmitted(nearEnd, false);
  EXPECT_FALSE(r.due(nearEnd + 10'000));
  // The sum wraps to 49,999, yet unsigned subtraction still gives 100,000 elapsed. Comparing the
  // times directly would fail here.
  EXPECT_TRUE(r.due(nearEnd + 100'000));  // wrapped past zero
}

}  // namespace
}  // namespace halvern::capture
