/*
 * Encodes one drawn picture through the first-frame helper with a real h264 encoder, and checks
 * that the answer is a key frame with the given time stamp, delivered exactly once. The answer
 * comes through a callback, which the test turns into a future it can wait on.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>

#include "HalvernHost/engine/FirstFrame.hpp"
#include "capture/linux/CairoCanvas.hpp"
#include "capture/TestPattern.hpp"
#include "capture/linux/CodecPlatform.hpp"

namespace halvern::halvern_host::engine {
namespace {

using capture::VideoEncoder;

class FirstFrameTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The encoder has the same 128×96 size as the picture the test submits.
    auto encoder = VideoEncoder::create(VideoEncoder::Config(128, 96, viewer_protocol::VideoCodec::h264, false,
                                                             1'000'000, 30),
                                        capture::systemVideoEncoderPlatform());
    ASSERT_TRUE(encoder.has_value());
    encoder_ = std::move(*encoder);
  }

  // A test picture encoded as a first frame; `calls_` counts the answers.
  std::optional<capture::EncodedVideoFrame> encodeFirst(int width, int height, uint64_t now) {
    auto buffer = capture::TestPattern::makeBuffer(width, height);
    EXPECT_TRUE(buffer.has_value());
    capture::CairoCanvas::drawTestPattern(*buffer, 3, 1.0);
    std::promise<std::optional<capture::EncodedVideoFrame>> result;
    auto future = result.get_future();
    firstFrame(*buffer, *encoder_, now, [this, &result](std::optional<capture::EncodedVideoFrame> frame) {
      // Only the first answer fulfils the promise: a second set_value would throw. Later answers
      // are just counted, so a repeat fails the count check in the test.
      if (calls_.fetch_add(1) == 0) {
        result.set_value(std::move(frame));
      }
    });
    // Makes the encoder finish pending work, so the answer does not depend on further pictures
    // coming in.
    encoder_->flush();
    EXPECT_EQ(future.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    return future.get();
  }

  std::unique_ptr<VideoEncoder> encoder_;
  std::atomic<int> calls_{0};
};

TEST_F(FirstFrameTest, GivesAKeyFrameStampedWithNowOnce) {
  const auto frame = encodeFirst(128, 96, 7'000'000);
  ASSERT_TRUE(frame.has_value());
  EXPECT_TRUE(frame->isKeyframe);
  EXPECT_EQ(frame->presentationMicros, 7'000'000U);
  EXPECT_FALSE(frame->nalUnits.empty());
  EXPECT_EQ(calls_.load(), 1);
}

}  // namespace
}  // namespace halvern::halvern_host::engine
