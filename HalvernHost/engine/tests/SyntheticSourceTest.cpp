/*
 * Runs SyntheticSource on a hand-driven clock and counts the frames it draws and hands over. A
 * source ticks from start() until stop(), draws through the painter and passes frames to its
 * callback when it has one; in standby it draws slowly and merely keeps the latest. Expected
 * counts follow from the tick period, so the tests advance to points just before or after a tick.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "HalvernHost/engine/SyntheticSource.hpp"
#include "capture/linux/CairoCanvas.hpp"

namespace halvern::halvern_host::engine {
namespace {

// The clock counts in microseconds.
constexpr uint64_t kSecond = 1'000'000;

TestPicturePainter painter() {
  return [](capture::PixelBuffer& buffer, int frame) { capture::CairoCanvas::drawTestPattern(buffer, frame, 2.0); };
}

capture::ScreenCapturer::Config config(int frameRate) {
  capture::ScreenCapturer::Config c;
  c.width = 640;
  c.height = 360;
  c.frameRate = frameRate;
  return c;
}

// Records every frame handed over with its time.
struct Recorder {
  std::vector<capture::CapturedFrame> frames;
  FrameSource::FrameCallback callback() {
    // The lambda holds this, so a Recorder must stay in place and outlive its source. The tests
    // declare it first, which makes it the last of the two to be destroyed.
    return [this](const capture::CapturedFrame& frame) { frames.push_back(frame); };
  }
};

TEST(SyntheticSourceTest, StillSyntheticHandsOverExactlyOneFrame) {
  // Starting at 10 s rather than 0 shows that the capture time is read from this clock.
  ManualTimerService timers(10 * kSecond);
  Recorder recorder;
  SyntheticSource source(config(60), FrameSourceKind{FrameSourceKind::StillSynthetic{}}, recorder.callback(), timers,
                         painter());
  ASSERT_TRUE(source.start().has_value());
  timers.advance(3 * kSecond);
  EXPECT_EQ(recorder.frames.size(), 1U);
  EXPECT_EQ(source.framesDrawn(), 1);
  EXPECT_EQ(recorder.frames.front().capturedMicros, 10 * kSecond);
  ASSERT_TRUE(source.latestFrame().has_value());
  // A restart continues the count: still nothing new.
  source.stop();
  ASSERT_TRUE(source.start().has_value());
  timers.advance(kSecond);
  EXPECT_EQ(source.framesDrawn(), 1);
}

TEST(SyntheticSourceTest, SyntheticTicksAtTheFrameRateAndChangesThePicture) {
  ManualTimerService timers;
  Recorder recorder;
  SyntheticSource source(config(60), FrameSourceKind{FrameSourceKind::Synthetic{}}, recorder.callback(), timers,
                         painter());
  ASSERT_TRUE(source.start().has_value());
  timers.advance(990'000);
  // First tick at once, then every 16,666 µs.
  EXPECT_EQ(recorder.frames.size(), 60U);
  const auto& a = *recorder.frames[0].pixelBuffer;
  const auto& b = *recorder.frames[1].pixelBuffer;
  EXPECT_NE(std::memcmp(a.plane(0).data, b.plane(0).data, static_cast<size_t>(a.plane(0).stride) * a.height()), 0);
  source.stop();
  EXPECT_FALSE(source.running());
  EXPECT_EQ(timers.liveTimers(), 0);
  timers.advance(kSecond);
  EXPECT_EQ(recorder.frames.size(), 60U);
}

TEST(SyntheticSourceTest, StillThenMovingWaitsThenDrawsNoise) {
  ManualTimerService timers;
  Recorder recorder;
  SyntheticSource source(config(60), FrameSourceKind{FrameSourceKind::StillThenMoving{2.0}}, recorder.callback(),
                         timers, painter());
  ASSERT_TRUE(source.start().has_value());
  // One microsecond short of the still period, so the first picture is still the sole one.
  timers.advance(2 * kSecond - 1);
  EXPECT_EQ(recorder.frames.size(), 1U);
  timers.advance(kSecond / 2);
  // Half a second holds about 30 ticks at 60 fps; the bound leaves some room.
  EXPECT_GT(recorder.frames.size(), 25U);
  // The moving frames carry opaque noise in the middle; the corners are the
  // test picture's.
  const auto& moving = *recorder.frames[1].pixelBuffer;
  const auto plane = moving.plane(0);
  // A pixel takes four bytes, and byte 3 of the middle one must be fully opaque.
  const uint8_t* middle = plane.data + static_cast<size_t>(plane.height / 2) * plane.stride + (plane.width / 2) * 4;
  EXPECT_EQ(middle[3], 0xFF);
  const auto& still = *recorder.frames[0].pixelBuffer;
  // One stride compares the top row alone, which lies outside the noise.
  EXPECT_EQ(std::memcmp(still.plane(0).data, plane.data, static_cast<size_t>(plane.stride)), 0);
}

TEST(SyntheticSourceTest, NegativeStillPeriodCountsAsZero) {
  EXPECT_EQ(SyntheticSource::stillMicros(FrameSourceKind{FrameSourceKind::StillThenMoving{-1}}), 0U);
  EXPECT_EQ(SyntheticSource::stillMicros(FrameSourceKind{FrameSourceKind::StillThenMoving{std::nan("")}}), 0U);
  // Converting a double beyond the integer's range is undefined in C++, so huge periods are held
  // at INT64_MAX. Negative and NaN periods become 0, while nullopt means the kind has no still
  // period.
  EXPECT_EQ(SyntheticSource::stillMicros(FrameSourceKind{FrameSourceKind::StillThenMoving{1e300}}),
            static_cast<uint64_t>(INT64_MAX));
  EXPECT_EQ(SyntheticSource::stillMicros(FrameSourceKind{FrameSourceKind::Synthetic{}}), std::nullopt);
  ManualTimerService timers;
  Recorder recorder;
  SyntheticSource source(config(10), FrameSourceKind{FrameSourceKind::StillThenMoving{-1}}, recorder.callback(),
                         timers, painter());
  ASSERT_TRUE(source.start().has_value());
  timers.advance(100'000);
  EXPECT_EQ(recorder.frames.size(), 2U);  // the second tick already moves
}

TEST(SyntheticSourceTest, StandbyTicksOnceASecondUntilActivated) {
  ManualTimerService timers;
  Recorder recorder;
  // Without a callback the source starts in standby. Its first tick comes after a full second, not
  // at once as in the active state.
  SyntheticSource source(config(30), FrameSourceKind{FrameSourceKind::Synthetic{}}, nullptr, timers, painter());
  ASSERT_TRUE(source.start().has_value());
  timers.advance(kSecond - 1);
  EXPECT_EQ(source.framesDrawn(), 0);
  timers.advance(1);
  EXPECT_EQ(source.framesDrawn(), 1);
  EXPECT_TRUE(source.latestFrame().has_value());
  source.activate(recorder.callback(), nullptr);
  timers.advance(990'000);
  // At 30 fps the period is 33,333 µs: 29 whole periods in 990 ms plus the tick at activation.
  EXPECT_EQ(recorder.frames.size(), 30U);
  source.standBy(nullptr);
  timers.advance(2 * kSecond);
  EXPECT_EQ(recorder.frames.size(), 30U);
  // One frame before activation, 30 while active and two in the last two seconds.
  EXPECT_EQ(source.framesDrawn(), 33);
}

TEST(SyntheticSourceTest, FrameRatesOfZeroAndOneTickOnceASecond) {
  for (int rate : {0, 1}) {
    SCOPED_TRACE(rate);
    ManualTimerService timers;
    Recorder recorder;
    SyntheticSource source(config(rate), FrameSourceKind{FrameSourceKind::Synthetic{}}, recorder.callback(), timers,
                           painter());
    ASSERT_TRUE(source.start().has_value());
    // Ticks fall at 0, 1 and 2 s, and the advance ends just before the fourth. Rate 0 is treated
    // like 1, so the period never divides by zero.
    timers.advance(3 * kSecond - 1);
    EXPECT_EQ(recorder.frames.size(), 3U);
  }
}

TEST(SyntheticSourceTest, ImpossibleSizeRunsWithoutFrames) {
  ManualTimerService timers;
  Recorder recorder;
  auto c = config(60);
  c.width = 0;
  SyntheticSource source(c, FrameSourceKind{FrameSourceKind::Synthetic{}}, recorder.callback(), timers, painter());
  // Starting succeeds even though no picture can be made at width 0: the callback isn't called and
  // there is no latest frame.
  ASSERT_TRUE(source.start().has_value());
  timers.advance(kSecond);
  EXPECT_TRUE(recorder.frames.empty());
  EXPECT_FALSE(source.latestFrame().has_value());
}

}  // namespace
}  // namespace halvern::halvern_host::engine
