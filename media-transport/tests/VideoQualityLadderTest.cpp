#include "media-transport/VideoQualityLadder.hpp"

#include <gtest/gtest.h>

namespace halvern::media_transport {
namespace {

using Rung = VideoQualityLadder::Rung;
using Content = VideoQualityLadder::Content;

constexpr int64_t kW = 1920, kH = 1080;
constexpr double kFullNeed = 1920.0 * 1080.0;  // 1 bit/s per pixel at 60 fps, full scale

VideoQualityLadder startedSlow(int64_t maxFPS = 60, int64_t w = kW, int64_t h = kH) {
  VideoQualityLadder l({}, maxFPS, w, h, /*start=*/true);
  l.settleStart(/*fast=*/false, 0);
  return l;
}

// Holds a bitrate for as long as the down dwell needs; true when the rung changed.
bool pressDown(VideoQualityLadder& l, double v, Content c, double& now) {
  const bool first = l.update(v, std::nullopt, std::nullopt, c, false, now);
  now += 300;
  return l.update(v, std::nullopt, std::nullopt, c, false, now) || first;
}

TEST(VideoQualityLadderTest, StartRungAndTop) {
  struct Case {
    int64_t maxFPS;
    bool start;
    Rung expected;
  };
  const Case cases[] = {
      {60, true, {15, 0.5}}, {14, true, {14, 0.5}}, {60, false, {60, 1.0}}, {30, false, {30, 1.0}}, {0, false, {1, 1.0}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.maxFPS << " start " << c.start);
    EXPECT_EQ(VideoQualityLadder({}, c.maxFPS, kW, kH, c.start).rung(), c.expected);
  }
  // With a 30 fps limit rows (60, 1.0) and (30, 1.0) are the same effective rung.
  VideoQualityLadder l({}, 30, kW, kH, false);
  EXPECT_DOUBLE_EQ(l.need({60, 1.0}), l.need({30, 1.0}));
  EXPECT_DOUBLE_EQ(VideoQualityLadder({}, 60, kW, kH, false).need({60, 1.0}), kFullNeed);
}

TEST(VideoQualityLadderTest, NothingMovesDuringTheStartPhase) {
  VideoQualityLadder l({}, 60, kW, kH, true);
  for (double v : {0.0, 1e3, 1e9}) {
    EXPECT_FALSE(l.update(v, std::nullopt, std::nullopt, Content::moving, false, 10'000));
    EXPECT_FALSE(l.goToTop(10'000));
  }
  EXPECT_EQ(l.rung(), (Rung{15, 0.5}));
  EXPECT_TRUE(l.settleStart(true, 20'000));
  EXPECT_EQ(l.rung(), (Rung{60, 1.0}));
  EXPECT_FALSE(l.starting());
  EXPECT_FALSE(l.settleStart(true, 20'001));
}

TEST(VideoQualityLadderTest, DownWaitsForTheDwellAndMovingGivesUpScaleFirst) {
  VideoQualityLadder l({}, 60, kW, kH, false);
  double now = 10'000;
  const double v = 0.5 * kFullNeed;  // (30, 1.0) needs 0.62 of full, (30, 0.75) 0.35
  EXPECT_FALSE(l.update(v, std::nullopt, std::nullopt, Content::moving, false, now));
  EXPECT_FALSE(l.update(v, std::nullopt, std::nullopt, Content::moving, false, now + 299));
  EXPECT_TRUE(l.update(v, std::nullopt, std::nullopt, Content::moving, false, now + 300));
  EXPECT_EQ(l.rung(), (Rung{30, 0.75}));

  VideoQualityLadder still({}, 60, kW, kH, false);
  EXPECT_TRUE(pressDown(still, v, Content::still, now));
  EXPECT_EQ(still.rung(), (Rung{15, 1.0}));  // still pictures keep scale
}

TEST(VideoQualityLadderTest, RecentScaleChangeBlocksAScaleChangingStepDown) {
  VideoQualityLadder l = startedSlow();  // scale change "now" at 0
  ASSERT_TRUE(l.goToTop(100));           // a scale change at 100
  double now = 200;
  // No moving rung at full scale fits: the only way down changes scale, too soon.
  EXPECT_FALSE(pressDown(l, 0.5 * kFullNeed, Content::moving, now));
  EXPECT_EQ(l.rung(), (Rung{60, 1.0}));
  // A same-scale frame-rate step is still allowed.
  now = 1'000;
  EXPECT_TRUE(pressDown(l, 0.62 * kFullNeed, Content::moving, now));
  EXPECT_EQ(l.rung(), (Rung{30, 1.0}));
  // Once the change is old enough, scale goes.
  now = 3'200;
  EXPECT_TRUE(pressDown(l, 0.5 * kFullNeed, Content::moving, now));
  EXPECT_EQ(l.rung(), (Rung{30, 0.75}));
}

TEST(VideoQualityLadderTest, FlapsLengthenTheWaitBeforeScalingUp) {
  VideoQualityLadder l = startedSlow();
  double now = 0;
  for (int flap = 1; flap <= 3; ++flap) {
    now += 5'000;
    ASSERT_TRUE(l.goToTop(now));  // scale up
    now += 3'000;
    ASSERT_TRUE(pressDown(l, 1.0, Content::moving, now));  // nothing fits: the bottom rung
    EXPECT_EQ(l.rung(), (Rung{5, 0.5}));
    EXPECT_EQ(l.flaps(), flap);
  }
  EXPECT_DOUBLE_EQ(l.scaleUpWait(), 24'000);

  // A scale-down long after the last scale-up is no flap.
  now += 5'000;
  ASSERT_TRUE(l.goToTop(now));
  now += 11'000;
  ASSERT_TRUE(pressDown(l, 1.0, Content::moving, now));
  EXPECT_EQ(l.flaps(), 0);
  EXPECT_DOUBLE_EQ(l.scaleUpWait(), 3'000);
}

TEST(VideoQualityLadderTest, UpStepsOneRungAfterItsDwell) {
  VideoQualityLadder l = startedSlow();  // (15, 0.5), last scale change at 0
  const double plenty = 10 * kFullNeed;
  double now = 10'000;
  // (15, 0.5) → (10, 0.5)? No: up walks from the bottom to the first rung needing more: (15, 0.75).
  EXPECT_FALSE(l.update(plenty, std::nullopt, std::nullopt, Content::moving, false, now));
  EXPECT_FALSE(l.update(plenty, std::nullopt, std::nullopt, Content::moving, false, now + 2'999));
  EXPECT_TRUE(l.update(plenty, std::nullopt, std::nullopt, Content::moving, false, now + 3'000));
  EXPECT_EQ(l.rung(), (Rung{15, 0.75}));
}

TEST(VideoQualityLadderTest, KeyframeTooBigForThePathBlocksAScaleUp) {
  VideoQualityLadder l = startedSlow();
  l.noteKeyframe(200'000, 1920.0 * 1080.0);  // a heavy key frame
  ASSERT_TRUE(l.keyframeBits(0.75));
  const double carried = 1'000'000;  // 300 ms carries 300 kbit, far below the key frame
  double now = 10'000;
  for (int i = 0; i < 10; ++i, now += 1'000) {
    EXPECT_FALSE(l.update(10 * kFullNeed, std::nullopt, carried, Content::moving, true, now));
  }
  EXPECT_EQ(l.rung(), (Rung{15, 0.5}));
  EXPECT_FALSE(VideoQualityLadder({}, 60, kW, kH, false).keyframeBits(1.0));
}

TEST(VideoQualityLadderTest, RelayFloorDependsOnPictureSize) {
  struct Case {
    int64_t w, h;
    Rung floor;
  };
  // Below 1280 × 720 only full scale meets the floor's size part.
  const Case cases[] = {{1920, 1080, {15, 0.75}}, {1280, 720, {30, 1.0}}, {1024, 768, {30, 1.0}}};
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.w << "x" << c.h);
    VideoQualityLadder l = startedSlow(60, c.w, c.h);
    l.setRelayFloor(true);
    EXPECT_TRUE(l.update(1e6, std::nullopt, /*carried=*/1e9, Content::moving, false, 5'000));
    EXPECT_TRUE(l.floorHolds());
    EXPECT_EQ(l.rung(), c.floor);
    l.setRelayFloor(false);
    EXPECT_FALSE(l.floorHolds());
  }
}

TEST(VideoQualityLadderTest, RelayFloorHysteresisOnCarriedRate) {
  VideoQualityLadder l = startedSlow(60, 1280, 720);
  l.setRelayFloor(true);
  const double f = l.need({30, 1.0});
  struct Step {
    std::optional<double> carried;
    bool holds;
  };
  const Step steps[] = {{1.9 * f, false}, {2.0 * f, true}, {1.6 * f, true}, {1.49 * f, false}, {1.8 * f, false},
                        {2.5 * f, true},  {std::nullopt, false}};
  double now = 5'000;
  for (const auto& s : steps) {
    l.update(0.0, 0.0, s.carried, Content::moving, false, now += 10);
    EXPECT_EQ(l.floorHolds(), s.holds) << (s.carried ? *s.carried / f : -1);
  }
}

}  // namespace
}  // namespace halvern::media_transport
