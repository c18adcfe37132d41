/*
 * Checks a controller that smooths an error given in microseconds and adds a proportional term to
 * an accumulated integral to get a limited PPM output.
 */
#include "media-transport/DriftController.hpp"

#include <gtest/gtest.h>

namespace halvern::media_transport {
namespace {

TEST(DriftControllerTest, PrimesThenSmoothsAndIntegrates) {
  DriftController d;
  d.update(2'000, 0, false);  // 2 ms: primes, no elapsed time so no integral
  EXPECT_TRUE(d.primed());
  EXPECT_DOUBLE_EQ(d.smoothedErrorMillis(), 2);
  // With no integral yet, the output is purely proportional: 2 ms * 300 PPM per ms.
  EXPECT_DOUBLE_EQ(d.outputPPM(), 600);
  d.update(4'000, 0.5, false);  // halfway towards 4 ms
  EXPECT_DOUBLE_EQ(d.smoothedErrorMillis(), 3);
  EXPECT_DOUBLE_EQ(d.accumulated(), 0.5 * 10 * 3);
  EXPECT_DOUBLE_EQ(d.outputPPM(), 900 + 15);
  d.update(4'000, 0.5, true);  // frozen: the integral holds
  EXPECT_DOUBLE_EQ(d.accumulated(), 15);
}

TEST(DriftControllerTest, OutputAndIntegralAreLimited) {
  DriftController d;
  // The integral gains 10 * 50 = 500 per one-second update, so it meets the limit within a few
  // passes.
  for (int i = 0; i < 100; ++i) d.update(50'000, 1, false);
  EXPECT_DOUBLE_EQ(d.outputPPM(), 1200);
  EXPECT_DOUBLE_EQ(d.accumulated(), 1200);
  for (int i = 0; i < 100; ++i) d.update(-50'000, 1, false);
  EXPECT_DOUBLE_EQ(d.outputPPM(), -1200);
}

}  // namespace
}  // namespace halvern::media_transport
