#include "HalvernHost/server/Backoff.hpp"

#include <gtest/gtest.h>

namespace halvern::halvern_host::server {
namespace {

TEST(BackoffTest, DoublesToTheCapAndResetsAfterAHealthyConnection) {
  Backoff b(1, 30, 30);
  EXPECT_EQ(b.current, 1);
  // Quick failures: 1, 2, 4, 8, 16, then 30 on.
  const double expected[] = {1, 2, 4, 8, 16, 30, 30};
  for (const double e : expected) {
    SCOPED_TRACE(e);
    EXPECT_DOUBLE_EQ(b.next(0.5, 0.5), e);
  }
  // 45 s up: back to about 1 s.
  EXPECT_DOUBLE_EQ(b.next(45, 0.5), 1);
  EXPECT_EQ(b.current, 2);
  // Exactly healthyAfter counts as healthy; just under does not.
  b.current = 16;
  EXPECT_DOUBLE_EQ(b.next(29.999, 0.5), 16);
  EXPECT_DOUBLE_EQ(b.next(30, 0.5), 1);
}

TEST(BackoffTest, TheFactorSpansEightyToOneHundredTwentyPercent) {
  Backoff low(1, 30, 30), high(1, 30, 30);
  EXPECT_DOUBLE_EQ(low.next(0, 0), 0.8);
  EXPECT_DOUBLE_EQ(high.next(0, 1), 1.2);
  EXPECT_EQ(low, high);
}

}  // namespace
}  // namespace halvern::halvern_host::server
