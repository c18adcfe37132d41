/*
 * The tests check how captured frames and the end of a stream pass from a producer to replaceable
 * callbacks. hand() stores the newest frame and calls the frame callback if there is one, while
 * fail() drops the stored frame and tells the stop callback. set() swaps the callbacks, and after
 * a failure it also passes that failure on to the new consumer.
 */
#include "capture/FrameHandoff.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace halvern::capture {
namespace {

// The picture's content plays no part; tests recognise a frame by its time.
CapturedFrame frameAt(uint64_t micros) {
  return CapturedFrame{std::make_shared<const PixelBuffer>(*PixelBuffer::make(PixelFormat::nv12, 2, 2)),
                       micros};
}

// The callbacks capture this, so a recorder must outlive the handoff that holds them and must not
// be moved.
struct Recorder {
  std::vector<uint64_t> frames;
  std::vector<std::optional<CaptureError>> stops;
  FrameHandoff::FrameCallback onFrame() {
    return [this](const CapturedFrame& f) { frames.push_back(f.capturedMicros); };
  }
  FrameHandoff::StopCallback onStop() {
    return [this](const std::optional<CaptureError>& e) { stops.push_back(e); };
  }
};

TEST(FrameHandoffTest, StandbyStoresWithoutCalling) {
  Recorder r;
  // A null frame callback means standby: frames are kept, but nobody is called.
  FrameHandoff handoff(nullptr, r.onStop());
  EXPECT_FALSE(handoff.isActive());
  handoff.hand(frameAt(10));
  ASSERT_TRUE(handoff.latest().has_value());
  EXPECT_EQ(handoff.latest()->capturedMicros, 10u);
  EXPECT_TRUE(r.frames.empty());

  handoff.set(r.onFrame(), r.onStop());
  EXPECT_TRUE(handoff.isActive());
  handoff.hand(frameAt(20));
  // Frame 10, stored during standby, is not replayed when the callback arrives.
  EXPECT_EQ(r.frames, std::vector<uint64_t>{20});
  handoff.clearLatest();
  EXPECT_FALSE(handoff.latest().has_value());
}

TEST(FrameHandoffTest, FailureReachesEveryStopCallback) {
  struct Case {
    const char* name;
    std::optional<CaptureError> error;
  };
  const Case cases[] = {
      {"without an error", std::nullopt},
      {"with an error", CaptureError::system("stream ended")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Recorder first;
    Recorder later;
    FrameHandoff handoff(first.onFrame(), first.onStop());
    handoff.hand(frameAt(1));
    handoff.fail(c.error);
    EXPECT_FALSE(handoff.latest().has_value());
    ASSERT_EQ(first.stops.size(), 1u);
    EXPECT_EQ(first.stops[0], c.error);
    handoff.fail(c.error);  // every call reaches the callback
    EXPECT_EQ(first.stops.size(), 2u);

    handoff.set(later.onFrame(), later.onStop());  // a consumer attaching later learns at once
    ASSERT_EQ(later.stops.size(), 1u);
    EXPECT_EQ(later.stops[0], c.error);
    handoff.hand(frameAt(2));  // still stored after a failure
    EXPECT_TRUE(handoff.latest().has_value());
  }
}

}  // namespace
}  // namespace halvern::capture
