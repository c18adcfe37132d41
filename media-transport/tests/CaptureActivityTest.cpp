#include "media-transport/CaptureActivity.hpp"

#include <gtest/gtest.h>

namespace halvern::media_transport {
namespace {

// Feeds frames at `fps` from `from` for `durationMicros`; returns the time after.
uint64_t feed(CaptureActivity& a, uint64_t from, double fps, uint64_t durationMicros) {
  const auto step = static_cast<uint64_t>(1'000'000 / fps);
  uint64_t t = from;
  for (; t < from + durationMicros; t += step) a.noteFrame(t);
  return t;
}

TEST(CaptureActivityTest, StaysMovingUntilSettled) {
  CaptureActivity a;
  EXPECT_EQ(a.classify(0), VideoContent::moving);
  a.noteFrame(1'000);
  // Only one frame in the first second: the rate is low, but not yet judged.
  EXPECT_EQ(a.classify(900'000), VideoContent::moving);
  EXPECT_FALSE(a.isSettled(1'000'999));
  EXPECT_TRUE(a.isSettled(1'001'000));
  EXPECT_EQ(a.classify(1'001'000), VideoContent::still);
}

TEST(CaptureActivityTest, RateFollowsFramesPerSecondWithHysteresis) {
  CaptureActivity a;
  uint64_t t = feed(a, 0, 30, 3'000'000);
  EXPECT_NEAR(a.rate(t), 30, 3);
  EXPECT_EQ(a.classify(t), VideoContent::moving);
  // 15 fps lies between the thresholds: the verdict holds.
  t = feed(a, t, 15, 4'000'000);
  EXPECT_NEAR(a.rate(t), 15, 1.5);
  EXPECT_EQ(a.classify(t), VideoContent::moving);
  t = feed(a, t, 5, 4'000'000);
  EXPECT_EQ(a.classify(t), VideoContent::still);
  // Back to 15: still holds too.
  t = feed(a, t, 15, 4'000'000);
  EXPECT_EQ(a.classify(t), VideoContent::still);
  t = feed(a, t, 60, 2'000'000);
  EXPECT_EQ(a.classify(t), VideoContent::moving);
}

TEST(CaptureActivityTest, RateDecaysWithoutFrames) {
  CaptureActivity a;
  const uint64_t t = feed(a, 0, 30, 2'000'000);
  const double r = a.rate(t);
  EXPECT_NEAR(a.rate(t + 1'000'000), r / 2.718281828, 0.01 * r);
  const uint64_t lastFrame = t - 33'333;
  EXPECT_EQ(a.rate(0), a.rate(lastFrame));  // not after the last frame: unchanged
  EXPECT_LT(a.rate(lastFrame + 1), a.rate(lastFrame));
}

}  // namespace
}  // namespace halvern::media_transport
