#include "base/Clock.hpp"

#include <gtest/gtest.h>

namespace halvern::base {
namespace {

TEST(FixedClockTest, MovesOnlyWhenTold) {
  FixedClock clock(1'000);
  EXPECT_EQ(clock.nowMicros(), 1'000u);
  clock.advance(250);
  EXPECT_EQ(clock.nowMicros(), 1'250u);
  clock.set(7);
  EXPECT_EQ(clock.nowMicros(), 7u);
}

TEST(SystemClockTest, UptimeNeverGoesBackAndBoottimeIncludesIt) {
  UptimeClock uptime;
  ContinuousClock continuous;
  const uint64_t a = uptime.nowMicros();
  const uint64_t b = uptime.nowMicros();
  EXPECT_LE(a, b);
  // Boot time counts suspended time as well, so it is never behind uptime.
  EXPECT_GE(continuous.nowMicros(), b);
  EXPECT_GT(a, 0u);
}

}  // namespace
}  // namespace halvern::base
