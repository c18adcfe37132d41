/*
 * These tests drive a pool that lends out video encoders, takes them back and can make some in
 * advance, using the system's real encoder platform. Most of them follow one path: take an
 * encoder, give it back, take again, then compare object identity and the counters for created,
 * reused and warm-up. They pin what counts as a match, which idle encoder goes first and when one
 * leaves the pool. A log sink is shared by the caches, since a failed warm-up shows up only there.
 */
#include <gtest/gtest.h>

#include "HalvernHost/engine/EncoderCache.hpp"
#include "capture/linux/CodecPlatform.hpp"

namespace halvern::halvern_host::engine {
namespace {

using capture::VideoEncoder;
using viewer_protocol::VideoCodec;

// Only the bitrate varies between calls, so two results differ in nothing else the cache could
// match on.
VideoEncoder::Config small(int64_t bitrate = 1'000'000) {
  return VideoEncoder::Config(128, 96, VideoCodec::h264, false, bitrate, 30);
}

class EncoderCacheTest : public ::testing::Test {
 protected:
  std::shared_ptr<base::CapturingLogSink> sink_ = std::make_shared<base::CapturingLogSink>();
  EncoderCache cache_{capture::systemVideoEncoderPlatform(), sink_};
};

TEST_F(EncoderCacheTest, AGivenBackEncoderIsReusedForTheSameConfigurationAtAnotherBitrate) {
  auto first = cache_.take(small());
  ASSERT_TRUE(first.has_value());
  auto* identity = first->get();
  cache_.giveBack(*first);
  // The bitrate doubles but stays within the reuse limit, so the idle encoder is retuned instead
  // of replaced: one created, one reused, no warm-up.
  auto again = cache_.take(small(2'000'000));
  ASSERT_TRUE(again.has_value());
  EXPECT_EQ(again->get(), identity);
  EXPECT_EQ((*again)->bitrate(), 2'000'000);
  EXPECT_EQ(cache_.statistics(), (EncoderCache::Statistics{1, 1, 0}));
}

TEST_F(EncoderCacheTest, OlderOfTwoMatchingEncodersGoesFirst) {
  auto a = *cache_.take(small());
  // The first encoder is still lent out here, so this take has to create a second one.
  auto b = *cache_.take(small());
  cache_.giveBack(a);
  cache_.giveBack(b);
  EXPECT_EQ(cache_.take(small())->get(), a.get());
  EXPECT_EQ(cache_.statistics().reused, 1);
}

TEST_F(EncoderCacheTest, EncodersFarBelowTheRequestedBitrateAreDropped) {
  struct Case {
    const char* name;
    int64_t requested;
    bool reused;
  };
  // Four times the idle encoder's 1 Mbit/s is the boundary.
  const Case cases[] = {{"four times", 4'000'000, true}, {"above four times", 4'000'001, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EncoderCache cache(capture::systemVideoEncoderPlatform(), sink_);
    auto idle = *cache.take(small(1'000'000));
    auto* identity = idle.get();
    cache.giveBack(idle);  // kept alive here, so a new encoder cannot reuse its address
    auto taken = cache.take(small(c.requested));
    ASSERT_TRUE(taken.has_value());
    EXPECT_EQ(taken->get() == identity, c.reused);
    EXPECT_EQ(cache.statistics().created, c.reused ? 1 : 2);
    // Zero holds in both cases for different reasons: at 4'000'000 the idle encoder was handed
    // out, at 4'000'001 it was thrown away.
    EXPECT_EQ(cache.idleCount(), 0U);
  }
}

TEST_F(EncoderCacheTest, OtherFrameRateMakesANewEncoder) {
  auto idle = *cache_.take(small());
  cache_.giveBack(idle);
  auto other = small();
  other.frameRate = 60;
  auto taken = cache_.take(other);
  ASSERT_TRUE(taken.has_value());
  EXPECT_NE(taken->get(), idle.get());
  EXPECT_EQ(cache_.statistics().created, 2);
  // A frame rate mismatch leaves the idle encoder in the pool for a later match, unlike a bitrate
  // that is too far off.
  EXPECT_EQ(cache_.idleCount(), 1U);
}

TEST_F(EncoderCacheTest, PoolKeepsEachEncoderOnceAndAtMostTwo) {
  auto a = *cache_.take(small());
  auto b = *cache_.take(small());
  auto c = *cache_.take(small());
  cache_.giveBack(a);
  // Giving back the same encoder twice must not list it twice, or two takers could end up sharing
  // it.
  cache_.giveBack(a);
  EXPECT_EQ(cache_.idleCount(), 1U);
  cache_.giveBack(b);
  cache_.giveBack(c);  // drops a, the oldest
  EXPECT_EQ(cache_.idleCount(), 2U);
  EXPECT_EQ(cache_.take(small())->get(), b.get());
  EXPECT_EQ(cache_.take(small())->get(), c.get());
  cache_.dropIdle();
  EXPECT_EQ(cache_.idleCount(), 0U);
  EXPECT_EQ(cache_.statistics().created, 3);
}

TEST_F(EncoderCacheTest, CreationFailureIsTheTakesError) {
  // An empty platform offers no way to make an encoder, so every creation fails.
  EncoderCache failing(VideoEncoder::Platform{}, sink_);
  auto taken = failing.take(small());
  ASSERT_FALSE(taken.has_value());
  EXPECT_EQ(taken.error(), capture::MediaError::session(0));
  EXPECT_EQ(failing.statistics(), EncoderCache::Statistics{});
  // A prewarm that cannot make the warm-up encoder logs and counts nothing.
  failing.prewarm({small()});
  EXPECT_EQ(failing.statistics(), EncoderCache::Statistics{});
  const auto records = sink_->records();
  ASSERT_FALSE(records.empty());
  EXPECT_TRUE(records.back().message.starts_with("encoder warm-up failed: "));
}

TEST_F(EncoderCacheTest, PrewarmFillsThePoolWithTheFirstTwoConfigurations) {
  // Even an empty list runs the warm-up, which has its own counter and does not count as a created
  // encoder.
  cache_.prewarm({});
  EXPECT_EQ(cache_.statistics(), (EncoderCache::Statistics{0, 0, 1}));
  EXPECT_TRUE(sink_->records().back().message.starts_with("encoder warmed up in "));
  auto thirty = small();
  auto sixty = small();
  sixty.frameRate = 60;
  auto ignored = small();
  ignored.width = 160;
  // Three configurations are offered, but the pool holds two, so the 160 wide one is not even
  // created: two created, none reused, second warm-up.
  cache_.prewarm({thirty, sixty, ignored});
  EXPECT_EQ(cache_.statistics(), (EncoderCache::Statistics{2, 0, 2}));
  EXPECT_EQ(cache_.idleCount(), 2U);
  // Already idle: skipped. With two idle, a new one is made but not kept.
  cache_.prewarm({thirty});
  EXPECT_EQ(cache_.statistics().created, 2);
  cache_.prewarm({sixty, ignored});
  EXPECT_EQ(cache_.statistics().created, 3);
  EXPECT_EQ(cache_.idleCount(), 2U);
  auto taken = cache_.take(thirty);
  ASSERT_TRUE(taken.has_value());
  EXPECT_EQ(cache_.statistics().reused, 1);
}

}  // namespace
}  // namespace halvern::halvern_host::engine
