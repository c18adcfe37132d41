/*
 * Checks the step chosen for a bandwidth estimate, the limits on how fast a live AudioBudget
 * changes step, and the bitrate set aside for audio.
 */
#include "media-transport/AudioBudget.hpp"

#include <gtest/gtest.h>

namespace halvern::media_transport {
namespace {

using Step = AudioBudget::Step;

TEST(AudioBudgetTest, EstimateToStep) {
  struct Case {
    double estimate;
    Step step;
  };
  const Case cases[] = {
      {0, {0, 1, 0}},         {199'999, {0, 1, 0}},          {200'000, {16'000, 1, 1}},
      {400'000, {32'000, 1, 2}}, {999'999, {64'000, 2, 3}}, {2'000'000, AudioBudget::full},
  };
  for (const auto& c : cases) EXPECT_EQ(AudioBudget::step(c.estimate), c.step) << c.estimate;
  EXPECT_TRUE(AudioBudget::step(100).isPaused());
}

TEST(AudioBudgetTest, DownAtOnceUpWithMarginAndAtMostEveryTwoSeconds) {
  AudioBudget b;
  EXPECT_EQ(b.step(), AudioBudget::full);
  EXPECT_TRUE(b.update(400'000, 0));
  EXPECT_EQ(b.step(), (Step{32'000, 1, 2}));
  EXPECT_FALSE(b.update(520'000, 5'000));  // 520,000 / 1.15 is below 500,000
  EXPECT_FALSE(b.update(100'000, 1'000));  // a drop, but too soon after the last change
  // 580,000 / 1.15 is about 504,348, so this estimate clears 500,000 with the margin.
  EXPECT_TRUE(b.update(580'000, 5'000));
  EXPECT_EQ(b.step(), (Step{48'000, 2, 3}));
  EXPECT_FALSE(b.update(100'000, 6'999));
  EXPECT_TRUE(b.update(100'000, 7'000));
  EXPECT_TRUE(b.step().isPaused());
}

TEST(AudioBudgetTest, Reserve) {
  EXPECT_EQ(AudioBudget::reserve(0, 3, 10), 0);
  // Redundancy 3 means four copies of the audio. The fixed part is 592 bits for each packet: 100
  // packets a second at 10 ms, and half of that, 29,600, at 20 ms.
  EXPECT_DOUBLE_EQ(AudioBudget::reserve(64'000, 3, 10), 4 * 64'000 + 59'200);
  EXPECT_DOUBLE_EQ(AudioBudget::reserve(16'000, 0, 20), 16'000 + 29'600);
}

}  // namespace
}  // namespace halvern::media_transport
