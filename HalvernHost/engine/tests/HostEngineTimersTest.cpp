/*
 * Drives a HostEngine by moving the fixture's clock by hand, so timed work can be counted exactly.
 * Results come back on two roads: pictures and cursor datagrams gathered by a MemoryViewer, and
 * calls of hooks placed in the environment. Config and environment are filled in before makeEngine
 * receives them, and time advances after attach. After detach the cursor and rate timers must fall
 * silent.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "HalvernHost/engine/tests/EngineFixture.hpp"

namespace halvern::halvern_host::engine::testing {
namespace {

class HostEngineTimersTest : public EngineFixture {};

TEST_F(HostEngineTimersTest, StillScreenIsRefinedAtTheEncodersCadenceThenNoMore) {
  kind_ = FrameSourceKind{FrameSourceKind::StillSynthetic{}};
  auto c = config();
  // Four passes, 100 ms after the picture and 50 ms apart; no pass counts as
  // small, so all four are made.
  c.idleRefinement = capture::IdleRefinement::Config{100'000, 50'000, 4, 0, 1.0};
  makeEngine(c, environment());
  auto viewer = std::make_shared<MemoryViewer>();
  ASSERT_TRUE(attach(viewer).has_value());
  // Three later gaps of at most 75 ms add no more than 225 ms to the first one, so the passes end
  // well inside 3 s. The remaining time shows that no fifth follows.
  timers_.advance(3'000 * kMillis);
  ASSERT_EQ(viewer->frameCount(), 5U);  // the picture and four refinements
  const auto frames = viewer->frames();
  EXPECT_TRUE(frames[0].encoded.isKeyframe);
  for (size_t i = 1; i < frames.size(); ++i) {
    EXPECT_FALSE(frames[i].encoded.isKeyframe);
  }
  // A refinement is presented when it is encoded.
  std::vector<uint64_t> arrivals;
  for (const auto& frame : frames) {
    arrivals.push_back(frame.encoded.presentationMicros);
  }
  EXPECT_GE(arrivals[1] - arrivals[0], 100 * kMillis);
  for (size_t i = 2; i < arrivals.size(); ++i) {
    EXPECT_GE(arrivals[i] - arrivals[i - 1], 50 * kMillis);
    EXPECT_LE(arrivals[i] - arrivals[i - 1], 75 * kMillis);  // within a refine period of due
  }
}

TEST_F(HostEngineTimersTest, DisabledRefinementSendsTheStillPictureOnce) {
  kind_ = FrameSourceKind{FrameSourceKind::StillSynthetic{}};
  auto c = config();
  c.disablesIdleRefinement = true;
  makeEngine(c, environment());
  auto viewer = std::make_shared<MemoryViewer>();
  ASSERT_TRUE(attach(viewer).has_value());
  timers_.advance(2'000 * kMillis);
  EXPECT_EQ(viewer->frameCount(), 1U);
}

TEST_F(HostEngineTimersTest, CursorGoesOutEvery8MillisecondsWhileTheSessionRuns) {
  auto env = environment();
  int32_t x = 0;
  int samples = 0;
  env.sampleCursor = [&](uint32_t display) -> std::optional<capture::CursorTracker::Sample> {
    EXPECT_EQ(display, 1U);
    ++samples;
    capture::CursorTracker::Sample sample;
    // The position changes with each sample, so no two ticks in a row offer the same one.
    sample.position.x = static_cast<float>(++x);
    return sample;
  };
  makeEngine(config(), env);
  auto viewer = std::make_shared<MemoryViewer>();
  ASSERT_TRUE(attach(viewer).has_value());
  // Samples taken during attach are left out of the count.
  samples = 0;
  // Ticks at 0, 8 and so on up to 792 ms make 792 / 8 + 1 = 100. Stopping at 799 ms keeps the one
  // due at 800 ms out.
  timers_.advance(799 * kMillis);
  // 30 fps is the top rung here: the divisor is 1, so 100 samples in 800 ms.
  EXPECT_EQ(samples, 100);
  EXPECT_GE(viewer->cursorDatagrams(), 99);
  engine_->detach(*viewer);
  samples = 0;
  timers_.advance(100 * kMillis);
  EXPECT_EQ(samples, 0);
}

TEST_F(HostEngineTimersTest, LowFrameRatesSampleTheCursorLessOften) {
  struct Case {
    int frameRate;
    int expected;  // samples in 240 ms (30 cursor ticks)
  };
  // Below 15 fps every third tick; from 15 to 29 every second.
  const Case cases[] = {{10, 10}, {20, 15}, {30, 30}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.frameRate);
    auto env = environment();
    int samples = 0;
    env.sampleCursor = [&](uint32_t) -> std::optional<capture::CursorTracker::Sample> {
      ++samples;
      return capture::CursorTracker::Sample{};
    };
    auto cfg = config();
    cfg.frameRate = c.frameRate;
    makeEngine(cfg, env);
    auto viewer = std::make_shared<MemoryViewer>();
    ASSERT_TRUE(attach(viewer).has_value());
    samples = 0;
    timers_.advance(240 * kMillis);
    // Divisors 3, 2 and 1 leave 10, 15 and 30 of the 30 ticks. The tolerance of one allows for
    // where the divided ticks fall at the ends of the window.
    EXPECT_NEAR(samples, c.expected, 1);
    engine_->detach(*viewer);
    // The engine was given a lambda that refers to this pass's samples, so it goes before that
    // variable leaves scope.
    engine_.reset();
  }
}

TEST_F(HostEngineTimersTest, SilenceLimitsReachTheHooks) {
  auto env = environment();
  int holds = 0;
  int ends = 0;
  env.hooks.holdSilent = [&](uint64_t) { ++holds; };
  env.hooks.endForSilence = [&](bool) { ++ends; };
  auto c = config();
  // Both limits are in seconds. MemoryViewer never answers the engine, so silence lasts from
  // attach onwards: no hold at 1.0 s, held but not ended at 2.0 s, ended by 2.2 s.
  c.viewerSilenceLimit = 1.0;
  c.viewerHoldLimit = 2.0;
  makeEngine(c, env);
  auto viewer = std::make_shared<MemoryViewer>();
  ASSERT_TRUE(attach(viewer).has_value());
  timers_.advance(1'000 * kMillis);
  EXPECT_EQ(holds, 0);
  timers_.advance(1'000 * kMillis);
  EXPECT_GT(holds, 0);
  EXPECT_EQ(ends, 0);
  timers_.advance(200 * kMillis);
  EXPECT_GT(ends, 0);
}

TEST_F(HostEngineTimersTest, TheRateUpdateRunsEvery100MsWithTheSessionsTimeAndRepairShare) {
  auto env = environment();
  std::vector<HostEngine::RateTick> ticks;
  env.hooks.rateTick = [&](const HostEngine::RateTick& tick) { ticks.push_back(tick); };
  makeEngine(config(), env);
  auto viewer = std::make_shared<MemoryViewer>();
  ASSERT_TRUE(attach(viewer).has_value());
  timers_.advance(99 * kMillis);
  EXPECT_TRUE(ticks.empty());
  // 99 + 201 = 300 ms, which takes in the ticks at 100, 200 and 300 ms.
  timers_.advance(201 * kMillis);
  ASSERT_EQ(ticks.size(), 3U);
  for (size_t i = 0; i < ticks.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_DOUBLE_EQ(ticks[i].elapsedMillis, 100.0 * static_cast<double>(i + 1));
    // No transport-alive note has come yet.
    EXPECT_FALSE(ticks[i].transportAlive);
    EXPECT_TRUE(std::isfinite(ticks[i].repairShare));
    EXPECT_GE(ticks[i].repairShare, 0.0);
  }
  // Pictures went out in the first 100 ms.
  EXPECT_FALSE(ticks.front().noNewVideo);
  engine_->detach(*viewer);
  timers_.advance(200 * kMillis);
  EXPECT_EQ(ticks.size(), 3U);
}

TEST_F(HostEngineTimersTest, SilenceEndsTheSessionInATaskAndSkipsTheRateUpdate) {
  auto env = environment();
  int rateTicks = 0;
  int ends = 0;
  env.hooks.rateTick = [&](const HostEngine::RateTick&) { ++rateTicks; };
  env.hooks.endForSilence = [&](bool paused) {
    EXPECT_FALSE(paused);
    ++ends;
  };
  auto c = config();
  c.viewerSilenceLimit = 0.25;
  c.viewerHoldLimit.reset();
  makeEngine(c, env);
  auto viewer = std::make_shared<MemoryViewer>();
  ASSERT_TRUE(attach(viewer).has_value());
  timers_.advance(200 * kMillis);
  EXPECT_EQ(rateTicks, 2);
  // Without a hold limit the silence limit ends the session at once.
  timers_.advance(100 * kMillis);
  // The tick due at 300 ms finds more than 250 ms of silence and asks for the end instead of
  // reporting a rate, so the count stays at the two from 100 and 200 ms.
  EXPECT_EQ(rateTicks, 2);
  EXPECT_EQ(ends, 1);
  engine_->detach(*viewer);
}

}  // namespace
}  // namespace halvern::halvern_host::engine::testing
