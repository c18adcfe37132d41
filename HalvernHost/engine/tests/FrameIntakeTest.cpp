#include <gtest/gtest.h>

#include "HalvernHost/engine/tests/EngineFixture.hpp"
#include "capture/TestPattern.hpp"

namespace halvern::halvern_host::engine::testing {
namespace {

class FrameIntakeTest : public EngineFixture {
 protected:
  void SetUp() override {
    kind_ = FrameSourceKind{FrameSourceKind::StillSynthetic{}};
    auto c = config();
    c.disablesIdleRefinement = true;
    makeEngine(c, environment());
    ASSERT_TRUE(attach(viewer_).has_value());
    timers_.advance(100 * kMillis);
    ASSERT_EQ(engine_->snapshot().framesSent, 1);
    auto buffer = capture::TestPattern::makeBuffer(640, 360);
    ASSERT_TRUE(buffer.has_value());
    capture::CairoCanvas::drawTestPattern(*buffer, 7, 1.0);
    picture_ = std::make_shared<capture::PixelBuffer>(std::move(*buffer));
  }

  // Submits a picture captured at `captured` and lets the pacing run.
  int64_t submit(uint64_t captured, std::optional<uint32_t> generation = 0, bool repeating = false) {
    const auto before = engine_->snapshot().framesSent;
    engine_->submitFrame(capture::CapturedFrame{picture_, captured}, *viewer_, generation, repeating, false);
    timers_.advance(50 * kMillis);
    return engine_->snapshot().framesSent - before;
  }

  std::shared_ptr<MemoryViewer> viewer_ = std::make_shared<MemoryViewer>();
  std::shared_ptr<const capture::PixelBuffer> picture_;
};

TEST_F(FrameIntakeTest, OnlyCurrentNewerPicturesOfTheSessionsViewerAreEncoded) {
  const uint64_t now = timers_.nowMicros();
  // A replaced pipeline's frame is dropped; so is one from another viewer.
  EXPECT_EQ(submit(now, 5), 0);
  MemoryViewer stranger;
  engine_->submitFrame(capture::CapturedFrame{picture_, now}, stranger, 0, false, false);
  timers_.advance(50 * kMillis);
  EXPECT_EQ(engine_->snapshot().framesSent, 1);
  // A newer picture goes out; an older one never overtakes it; the same
  // time again does.
  EXPECT_EQ(submit(now), 1);
  EXPECT_EQ(submit(now - 10 * kMillis), 0);
  EXPECT_EQ(submit(now), 1);
  // Without a generation the pipeline's is not checked.
  EXPECT_EQ(submit(timers_.nowMicros(), std::nullopt), 1);
  EXPECT_EQ(viewer_->decodeFailures(), 0);
}

TEST_F(FrameIntakeTest, AfterTheSessionEndsPicturesAreDropped) {
  engine_->detach(*viewer_);
  engine_->submitFrame(capture::CapturedFrame{picture_, timers_.nowMicros()}, *viewer_, 0, false, false);
  timers_.advance(50 * kMillis);
  EXPECT_EQ(viewer_->frameCount(), 1U);
  expectNothingLeft();
}

}  // namespace
}  // namespace halvern::halvern_host::engine::testing
