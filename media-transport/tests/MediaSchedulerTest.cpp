#include "media-transport/MediaScheduler.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <vector>

#include "media-transport/tests/support/TestDatagrams.hpp"

namespace halvern::media_transport {
namespace {

using base::Bytes;
using Class = MediaScheduler::Class;

// A path that records what it is given, with its own queue, which drains
// only when the test says so.
class HoldingPath final : public DatagramPath {
 public:
  using DatagramPath::send;
  int64_t size = 1200;
  int64_t space = int64_t{1} << 40;
  std::optional<int64_t> queued;  // none: unknown
  bool holds = false;             // sent bytes stay queued
  int64_t failures = 0;           // the next sends that fail
  std::vector<Bytes> sent;

  int64_t maxDatagramSize() const override { return size; }
  int64_t sendBufferSpace() override { return space; }
  PathResult send(Bytes datagram) override {
    if (failures > 0) {
      failures -= 1;
      return std::unexpected(PathError{PathError::Kind::failed, "test"});
    }
    if (holds) queued = queued.value_or(0) + static_cast<int64_t>(datagram.size());
    sent.push_back(std::move(datagram));
    return {};
  }
  std::optional<int64_t> queuedBytes() override { return queued; }
};

Bytes videoDatagram(uint32_t frame, int64_t size, bool resent = false) {
  return testing::videoDatagram(frame, 0, 1, size, 0xdeadbeef, resent);
}

using testing::audioDatagram;
using testing::sendTimeOf;

struct Rig {
  std::shared_ptr<HoldingPath> path = std::make_shared<HoldingPath>();
  uint64_t now = 5'000'000;
  std::unique_ptr<MediaScheduler> scheduler;

  explicit Rig(MediaScheduler::Config config = {}) {
    scheduler = std::make_unique<MediaScheduler>(path, config, [this] { return now; });
  }
  std::shared_ptr<DatagramPath> lane(Class kind) const { return scheduler->lane(kind); }
};

TEST(MediaSchedulerTest, InputGoesStraightThroughAndPathErrorsReachTheCaller) {
  Rig rig;
  rig.path->space = 0;  // the rings would wait; input does not
  ASSERT_TRUE(rig.lane(Class::input)->send(Bytes{6, 1, 2}));
  rig.path->failures = 1;
  const auto failed = rig.lane(Class::input)->send(Bytes{6, 3});
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().kind, PathError::Kind::failed);
  EXPECT_EQ(rig.path->sent.size(), 1u);
  EXPECT_EQ(rig.scheduler->statistics().inputSent, 1);
  EXPECT_EQ(rig.scheduler->queuedBytes(Class::input), 0);
}

TEST(MediaSchedulerTest, BothRingsFullAlternateStartingWithAudio) {
  Rig rig;
  rig.path->space = 0;  // hold everything in the rings
  for (uint8_t i = 0; i < 3; ++i) {
    ASSERT_TRUE(rig.lane(Class::video)->send(videoDatagram(i + 1, 500)));
    ASSERT_TRUE(rig.lane(Class::audio)->send(audioDatagram(i)));
  }
  EXPECT_TRUE(rig.path->sent.empty());
  EXPECT_EQ(rig.scheduler->queuedBytes(Class::video), 1500);
  EXPECT_EQ(rig.scheduler->queuedBytes(Class::audio), 600);
  rig.path->space = int64_t{1} << 40;
  rig.scheduler->drain();
  std::vector<uint8_t> kinds;
  for (const Bytes& b : rig.path->sent) kinds.push_back(b[0]);
  EXPECT_EQ(kinds, (std::vector<uint8_t>{4, 1, 4, 1, 4, 1}));
}

TEST(MediaSchedulerTest, StaleAudioIsDroppedButVideoNeverIs) {
  Rig rig;
  rig.path->space = 0;
  ASSERT_TRUE(rig.lane(Class::audio)->send(audioDatagram(1)));
  ASSERT_TRUE(rig.lane(Class::video)->send(videoDatagram(1, 300)));
  rig.now += 80'000;  // exactly the limit: still fresh
  ASSERT_TRUE(rig.lane(Class::audio)->send(audioDatagram(2)));
  rig.now += 1;  // the first one is now too old
  rig.path->space = int64_t{1} << 40;
  rig.scheduler->drain();
  const auto stats = rig.scheduler->statistics();
  EXPECT_EQ(stats.audioDroppedForAge, 1);
  EXPECT_EQ(stats.audioSent, 1);
  EXPECT_EQ(stats.videoSent, 1);
  ASSERT_EQ(rig.path->sent.size(), 2u);
  EXPECT_EQ(rig.path->sent[0][1], 2);  // the fresh audio went first
  EXPECT_EQ(stats.videoMaxWaitMicros, 80'001u);
}

TEST(MediaSchedulerTest, FullRings) {
  MediaScheduler::Config config;
  config.audioQueueBytes = 1000;
  config.videoQueueBytes = 2000;
  Rig rig(config);
  rig.path->space = 0;
  rig.path->size = 400;
  // Audio makes room by dropping the oldest. Records never wrap, so a
  // record that does not fit at the tail waits for room at the start:
  // the 4th and the 7th each push out two, the 6th one.
  for (uint8_t i = 0; i < 7; ++i) ASSERT_TRUE(rig.lane(Class::audio)->send(audioDatagram(i, 300)));
  EXPECT_EQ(rig.scheduler->statistics().audioDroppedForSpace, 5);
  EXPECT_EQ(rig.scheduler->queuedBytes(Class::audio), 600);
  // Larger than the whole ring: refused, and the queued audio is kept.
  const auto huge = rig.lane(Class::audio)->send(audioDatagram(9, 1001));
  ASSERT_FALSE(huge);
  EXPECT_TRUE(MediaScheduler::isQueueFull(huge.error()));
  EXPECT_EQ(rig.scheduler->statistics().audioDroppedForSpace, 5);
  EXPECT_EQ(rig.scheduler->queuedBytes(Class::audio), 600);
  // Video is never dropped to make room: the sender hears it.
  for (uint32_t i = 0; i < 4; ++i) ASSERT_TRUE(rig.lane(Class::video)->send(videoDatagram(i + 1, 500)));
  const auto full = rig.lane(Class::video)->send(videoDatagram(9, 100));
  ASSERT_FALSE(full);
  EXPECT_TRUE(MediaScheduler::isQueueFull(full.error()));
  EXPECT_EQ(rig.scheduler->queuedBytes(Class::video), 2000);
  rig.path->space = int64_t{1} << 40;
  rig.scheduler->drain();
  // Audio 5 and 6 survive and go out in turn with the four video datagrams.
  ASSERT_EQ(rig.path->sent.size(), 6u);
  EXPECT_EQ(rig.path->sent[0][1], 5);
  EXPECT_EQ(rig.path->sent[1][0], 1);
  EXPECT_EQ(rig.path->sent[2][1], 6);
}

TEST(MediaSchedulerTest, LaneSpaceFollowsTheRing) {
  struct Case {
    const char* name;
    int64_t capacity;
    std::vector<int64_t> queued;
    int64_t expected;
  };
  // The datagram size (maxRecord) is 400 throughout.
  const std::vector<Case> cases = {
      {"empty ring", 2000, {}, 1600},
      {"ring smaller than a datagram", 300, {}, -100},
      {"part full", 2000, {500}, 1100},
      {"nearly full never negative", 2000, {500, 500, 700}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MediaScheduler::Config config;
    config.videoQueueBytes = c.capacity;
    Rig rig(config);
    rig.path->size = 400;
    rig.path->space = 0;
    rig.path->queued = 40;
    rig.scheduler = std::make_unique<MediaScheduler>(rig.path, config, [&rig] { return rig.now; });
    for (size_t i = 0; i < c.queued.size(); ++i) {
      ASSERT_TRUE(rig.lane(Class::video)->send(videoDatagram(static_cast<uint32_t>(i + 1), c.queued[i])));
    }
    EXPECT_EQ(rig.lane(Class::video)->sendBufferSpace(), c.expected);
    int64_t held = 0;
    for (int64_t q : c.queued) held += q;
    EXPECT_EQ(rig.lane(Class::video)->queuedBytes(), 40 + held);
    EXPECT_EQ(rig.lane(Class::input)->queuedBytes(), 40);
  }
}

TEST(MediaSchedulerTest, UnpacedSendsStopAtThePathQueueLimit) {
  struct Case {
    const char* name;
    int64_t datagram;
    int64_t expectedBytes;
  };
  // With no rate the path may hold max(2 datagrams, 64 KiB); a datagram
  // goes while the path's queue plus it stays within that.
  const std::vector<Case> cases = {
      {"64 KiB dominates", 1000, 65'000},
      {"two datagrams dominate", 40'000, 80'000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MediaScheduler::Config config;
    config.idleBurstMicros = 0;
    Rig rig(config);
    rig.path->size = c.datagram;
    rig.path->holds = true;
    rig.path->space = 0;
    rig.scheduler = std::make_unique<MediaScheduler>(rig.path, config, [&rig] { return rig.now; });
    for (uint32_t i = 0; i < 100; ++i) ASSERT_TRUE(rig.lane(Class::video)->send(videoDatagram(i + 1, c.datagram)));
    rig.path->space = int64_t{1} << 40;
    rig.scheduler->drain();
    EXPECT_EQ(rig.path->queued.value_or(0), c.expectedBytes);
  }
}

TEST(MediaSchedulerTest, StampsFirstSendsOnlyAndKeepsThemForPadding) {
  Rig rig;
  rig.now = 0x1'2345'6789;  // the stamp is the low 32 bits
  ASSERT_TRUE(rig.lane(Class::video)->send(videoDatagram(1, 300)));
  ASSERT_TRUE(rig.lane(Class::video)->send(videoDatagram(2, 300, true)));
  ASSERT_EQ(rig.path->sent.size(), 2u);
  EXPECT_EQ(sendTimeOf(rig.path->sent[0]), 0x2345'6789u);
  EXPECT_EQ(sendTimeOf(rig.path->sent[1]), 0xdeadbeefu);

  // Only the first send was kept: padding repeats it, flagged as resent.
  rig.scheduler->probe(8'000'000, 50'000);
  rig.now += 10'000;
  rig.scheduler->drain();
  const auto stats = rig.scheduler->statistics();
  ASSERT_GT(stats.paddingSent, 0);
  for (size_t i = 2; i < rig.path->sent.size(); ++i) {
    const Bytes& pad = rig.path->sent[i];
    EXPECT_EQ(pad[0], 1);
    EXPECT_EQ(pad[10] & 0x08, 0x08);
    EXPECT_EQ(pad[5], 1);  // frame 1's copy (frame number low byte)
  }
}

TEST(MediaSchedulerTest, PaddingOnlyFromCopiesAndOnlyWithEmptyRings) {
  struct Case {
    const char* name;
    bool sendVideoFirst;
    bool leaveAudioQueued;
    bool expectPadding;
  };
  const std::vector<Case> cases = {
      {"no copies stored", false, false, false},
      {"copies and empty rings", true, false, true},
      {"audio still queued", true, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Rig rig;
    if (c.sendVideoFirst) {
      ASSERT_TRUE(rig.lane(Class::video)->send(videoDatagram(1, 500)));
    }
    if (c.leaveAudioQueued) {
      rig.path->space = 0;
      ASSERT_TRUE(rig.lane(Class::audio)->send(audioDatagram(1)));
    }
    const size_t before = rig.path->sent.size();
    rig.scheduler->probe(4'000'000, 100'000);
    for (int i = 0; i < 20; ++i) {
      rig.now += 1000;
      rig.scheduler->drain();
    }
    const auto stats = rig.scheduler->statistics();
    EXPECT_EQ(stats.paddingSent > 0, c.expectPadding);
    EXPECT_EQ(static_cast<int64_t>(rig.path->sent.size() - before), stats.paddingSent);
    if (c.expectPadding) {
      // 4 Mbit/s for 20 ms is 10,000 bytes, give or take the credit cap.
      EXPECT_NEAR(static_cast<double>(stats.paddingBytes), 10'000, 1'500);
    }
  }
}

TEST(MediaSchedulerTest, ProbeWithZeroRateEndsPadding) {
  Rig rig;
  ASSERT_TRUE(rig.lane(Class::video)->send(videoDatagram(1, 500)));
  rig.scheduler->probe(4'000'000, 1'000'000);
  rig.now += 5'000;
  rig.scheduler->drain();
  const int64_t padded = rig.scheduler->statistics().paddingSent;
  EXPECT_GT(padded, 0);
  rig.scheduler->probe(0, 0);
  rig.now += 50'000;
  rig.scheduler->drain();
  EXPECT_EQ(rig.scheduler->statistics().paddingSent, padded);
}

TEST(MediaSchedulerTest, IdleBurst) {
  struct Case {
    const char* name;
    double rate;
    uint64_t pause;          // since the last video datagram left
    uint64_t sendAfter;      // time into the burst when the backlog is drained
    int64_t expectedAtOnce;  // bytes sent from the backlog at that moment
  };
  // Datagrams of 1000 bytes. The credit is capped at the path queue limit:
  // 2000 bytes (2 datagrams) at 2 Mbit/s, 12,500 (2 ms) at 50 Mbit/s;
  // without a burst only the credit goes out.
  const std::vector<Case> cases = {
      // 2 Mbit/s x 150 ms = 37,500 bytes of burst (+ credit).
      {"burst after a pause", 2'000'000, 100'000, 0, 40'000},
      {"no burst after a short pause", 2'000'000, 99'999, 0, 3'000},
      // 50 Mbit/s x 150 ms = 937,500, capped at 262,144.
      {"burst capped", 50'000'000, 200'000, 0, 275'000},
      {"burst over after 4 ms", 2'000'000, 100'000, 4'000, 5'000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MediaScheduler::Config config;
    config.maxPacingDelayMicros = std::nullopt;
    Rig rig(config);
    rig.path->size = 1000;
    rig.scheduler = std::make_unique<MediaScheduler>(rig.path, config, [&rig] { return rig.now; });
    rig.scheduler->setRate(c.rate);
    ASSERT_TRUE(rig.lane(Class::video)->send(videoDatagram(1, 1000)));  // video leaves once
    rig.scheduler->drain();
    rig.now += c.pause;
    rig.path->space = 0;  // collect a backlog behind the first datagram
    ASSERT_TRUE(rig.lane(Class::video)->send(videoDatagram(2, 1000)));
    for (uint32_t i = 0; i < 400; ++i) ASSERT_TRUE(rig.lane(Class::video)->send(videoDatagram(i + 3, 1000)));
    rig.now += c.sendAfter;
    rig.path->space = int64_t{1} << 40;
    const size_t before = rig.path->sent.size();
    rig.scheduler->drain();
    const auto bytes = static_cast<int64_t>(rig.path->sent.size() - before) * 1000;
    EXPECT_NEAR(static_cast<double>(bytes), static_cast<double>(c.expectedAtOnce), 2'000.0);
  }
}

TEST(MediaSchedulerTest, PathErrorsAreCountedAndTheDatagramDiscarded) {
  Rig rig;
  rig.path->failures = 1;
  ASSERT_TRUE(rig.lane(Class::video)->send(videoDatagram(1, 500)));
  ASSERT_TRUE(rig.lane(Class::video)->send(videoDatagram(2, 500)));
  const auto stats = rig.scheduler->statistics();
  EXPECT_EQ(stats.pathErrors, 1);
  EXPECT_EQ(rig.scheduler->queuedBytes(Class::video), 0);
  ASSERT_EQ(rig.path->sent.size(), 1u);
  EXPECT_EQ(rig.path->sent[0][5], 2);
}

TEST(MediaSchedulerTest, ClockGoingBackIsAbsorbed) {
  Rig rig;
  rig.path->space = 0;
  ASSERT_TRUE(rig.lane(Class::audio)->send(audioDatagram(1)));
  rig.now -= 1'000'000;  // the clock jumps back a second
  rig.path->space = int64_t{1} << 40;
  rig.scheduler->drain();
  EXPECT_EQ(rig.scheduler->statistics().audioSent, 1);
  EXPECT_EQ(rig.scheduler->statistics().audioMaxWaitMicros, 0u);
}

TEST(MediaSchedulerTest, RefreshDatagramSizeRereadsThePath) {
  // The size limits the unpaced path queue (two datagrams), so a new size
  // shows in how much may be queued at once.
  MediaScheduler::Config config;
  config.unratedPathQueueBytes = 0;
  Rig rig(config);
  rig.path->holds = true;
  rig.path->size = 1000;
  rig.scheduler = std::make_unique<MediaScheduler>(rig.path, config, [&rig] { return rig.now; });
  rig.path->space = 0;
  for (uint32_t i = 0; i < 10; ++i) ASSERT_TRUE(rig.lane(Class::video)->send(videoDatagram(i + 1, 1000)));
  rig.path->size = 3000;
  rig.path->space = int64_t{1} << 40;
  rig.scheduler->drain();
  EXPECT_EQ(rig.path->queued.value_or(0), 2000);  // cached size still 1000
  rig.scheduler->refreshDatagramSize();
  rig.scheduler->drain();
  EXPECT_EQ(rig.path->queued.value_or(0), 6000);
}

}  // namespace
}  // namespace halvern::media_transport
