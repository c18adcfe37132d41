#include "media-transport/AVSyncPolicy.hpp"

#include <gtest/gtest.h>

namespace halvern::media_transport {
namespace {

// Presents one audio and one video sample with the given latencies (µs).
void sample(AVSyncPolicy& p, uint64_t now, int64_t audioLatency, int64_t videoLatency, double dt = 1.0) {
  p.noteAudio(now, static_cast<uint32_t>(now - static_cast<uint64_t>(audioLatency)), dt);
  p.noteVideo(now, static_cast<uint32_t>(now - static_cast<uint64_t>(videoLatency)), dt);
}

TEST(AVSyncPolicyTest, NothingBeforeBothStreams) {
  AVSyncPolicy p;
  p.noteAudio(1'000'000, 0, 0);
  p.update(1'000'000);
  EXPECT_EQ(p.audioExtraMicros(), 0);
  EXPECT_EQ(p.videoExtraMicros(), 0);
  EXPECT_EQ(p.residualSkewMicros(), 0);
}

TEST(AVSyncPolicyTest, AudioAheadIsHeldBackUpTo40ms) {
  struct Case {
    int64_t audioEarlierBy, audioExtra;
  };
  const Case cases[] = {{30'000, 30'000}, {60'000, 40'000}, {0, 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.audioEarlierBy);
    AVSyncPolicy p;
    sample(p, 10'000'000, 50'000, 50'000 + c.audioEarlierBy);
    p.update(10'000'000);
    EXPECT_EQ(p.audioExtraMicros(), c.audioExtra);
    EXPECT_EQ(p.videoExtraMicros(), 0);
    EXPECT_EQ(p.residualSkewMicros(), c.audioExtra - c.audioEarlierBy);
  }
}

TEST(AVSyncPolicyTest, LateAudioDelaysVideoGraduallyWhileIdleAndOneFrameWhileActive) {
  AVSyncPolicy p;
  uint64_t now = 10'000'000;
  sample(p, now, 150'000, 50'000);  // audio 100 ms late
  p.update(now);
  EXPECT_EQ(p.videoExtraMicros(), 0);  // first update: no elapsed time
  for (int i = 1; i <= 20; ++i) {
    now += 100'000;
    p.update(now);
    EXPECT_EQ(p.videoExtraMicros(), std::min<int64_t>(5'000 * i, 100'000)) << i;
  }
  // Input cuts it to one frame at once; while active it stays at min(frame, skew).
  p.noteInput(now);
  EXPECT_EQ(p.videoExtraMicros(), 16'667);
  now += 100'000;
  p.update(now);
  EXPECT_EQ(p.videoExtraMicros(), 16'667);
}

TEST(AVSyncPolicyTest, CatchUpIsCappedAt250ms) {
  AVSyncPolicy p;
  uint64_t now = 10'000'000;
  sample(p, now, 450'000, 50'000);  // 400 ms late
  p.update(now);
  for (int i = 0; i < 100; ++i) p.update(now += 100'000);
  EXPECT_EQ(p.videoExtraMicros(), 250'000);
}

TEST(AVSyncPolicyTest, OwnCorrectionStaysOutOfTheMeasurement) {
  AVSyncPolicy p;
  uint64_t now = 10'000'000;
  sample(p, now, 50'000, 80'000);  // audio 30 ms early
  p.update(now);
  ASSERT_EQ(p.audioExtraMicros(), 30'000);
  const double before = p.naturalSkewMicros();
  // The audio now comes out 30 ms later because of our own delay.
  now += 10'000;
  p.noteAudio(now, static_cast<uint32_t>(now - 80'000), 0.01);
  p.update(now);
  EXPECT_DOUBLE_EQ(p.naturalSkewMicros(), before);
}

TEST(AVSyncPolicyTest, ClocksWrappingPast32BitsStayContinuous) {
  AVSyncPolicy p;
  const uint64_t now = (uint64_t{1} << 32) - 20'000;
  sample(p, now, 50'000, 50'000);
  p.update(now);
  // 40 ms later both clocks have wrapped; latencies unchanged.
  sample(p, now + 40'000, 50'000, 50'000, 1.0);
  p.update(now + 40'000);
  EXPECT_NEAR(p.naturalSkewMicros(), 0, 1e-9);
}

}  // namespace
}  // namespace halvern::media_transport
