#include "media-transport/FrameRateLimiter.hpp"

#include <gtest/gtest.h>

namespace halvern::media_transport {
namespace {

TEST(FrameRateLimiterTest, FullRateAlwaysAdmits) {
  FrameRateLimiter l(60);
  for (uint64_t t : {0u, 10u, 20u, 5'000u, 5'001u}) EXPECT_TRUE(l.admit(t)) << t;
  EXPECT_FALSE(l.pending());
}

TEST(FrameRateLimiterTest, LowerRateHoldsEarlyFramesAndKeepsCadence) {
  FrameRateLimiter l(60);
  l.setFPS(30);  // interval 33,333 µs, early window min(8,333, 4,000) = 4,000 µs
  struct Step {
    const char* name;
    bool viaDue;
    uint64_t now;
    bool expected;
    uint64_t nextDue;  // after the step
  };
  const Step steps[] = {
      {"first frame", false, 0, true, 33'333},
      {"too early", false, 16'667, false, 33'333},
      {"held frame not yet due", true, 29'000, false, 33'333},
      {"held frame inside the early window", true, 29'400, true, 66'666},
      {"frame at the edge of the window", false, 62'666, true, 99'999},
      {"frame just before the window", false, 95'998, false, 99'999},
      {"next on time", false, 100'000, true, 133'332},
      // A whole interval missed: the cadence restarts from now.
      {"late", false, 300'000, true, 333'333},
  };
  for (const auto& s : steps) {
    SCOPED_TRACE(s.name);
    EXPECT_EQ(s.viaDue ? l.due(s.now) : l.admit(s.now), s.expected);
    EXPECT_EQ(l.nextDue(), s.nextDue);
  }
}

TEST(FrameRateLimiterTest, ExpediteLetsAFrameThroughAfterHalfAnInterval) {
  FrameRateLimiter l(60);
  l.setFPS(10);  // interval 100,000 µs
  ASSERT_TRUE(l.admit(0));
  l.expedite();
  EXPECT_FALSE(l.admit(40'000));  // before half an interval
  EXPECT_TRUE(l.admit(50'000));
  EXPECT_EQ(l.nextDue(), 150'000u);  // early frame restarts the cadence
  EXPECT_FALSE(l.admit(60'000));     // the echo is used up
}

TEST(FrameRateLimiterTest, FrameRateIsClampedAndDueNeedsAHeldFrame) {
  FrameRateLimiter l(30);
  l.setFPS(100);
  EXPECT_EQ(l.fps(), 30);
  l.setFPS(0);
  EXPECT_EQ(l.fps(), 1);
  EXPECT_FALSE(l.due(0));  // nothing admitted yet
  FrameRateLimiter none(0);
  EXPECT_EQ(none.maxFPS(), 1);
  // At full rate expedite does nothing.
  FrameRateLimiter full(30);
  full.expedite();
  ASSERT_TRUE(full.admit(0));
  EXPECT_TRUE(full.admit(1));
}

}  // namespace
}  // namespace halvern::media_transport
