// The scheduler's pacing as the bottleneck of a simulated link sees it.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <memory>
#include <optional>
#include <vector>

#include "media-transport/FrameSender.hpp"
#include "media-transport/MediaScheduler.hpp"
#include "media-transport/tests/support/TestDatagrams.hpp"
#include "test-support/LinkSimulator.hpp"

namespace halvern::media_transport::testing {
namespace {

using test_support::LinkSimulator;

using Class = MediaScheduler::Class;

Bytes audioDatagram(uint16_t seq) { return testing::audioDatagram(static_cast<uint8_t>(seq), 160); }

// A scheduler draining every millisecond into a fast link, so that what the
// link records is the scheduler's departure pattern.
struct PacingRig {
  std::shared_ptr<LinkSimulator> link;
  std::unique_ptr<MediaScheduler> scheduler;

  explicit PacingRig(MediaScheduler::Config config, double linkRate = 1e9) {
    LinkSimulator::Config linkConfig;
    linkConfig.bitsPerSecond = linkRate;
    linkConfig.queueBytes = int64_t{1} << 30;
    link = std::make_shared<LinkSimulator>(linkConfig);
    scheduler = std::make_unique<MediaScheduler>(link, config, [this] { return link->now(); });
  }
  void run(uint64_t micros, uint64_t step = 1000) {
    const uint64_t end = link->now() + micros;
    while (link->now() < end) {
      (void)link->advanceTo(link->now() + step);
      scheduler->drain();
    }
  }
  void queueVideo(int64_t datagrams, int64_t size = 1200) {
    for (int64_t i = 0; i < datagrams; ++i) {
      ASSERT_TRUE(scheduler->lane(Class::video)
                      ->send(videoDatagram(1, static_cast<uint16_t>(i), static_cast<uint16_t>(datagrams), size)));
    }
  }
  // Bytes the scheduler handed to the link per drain (per distinct time).
  std::map<uint64_t, int64_t> perDrain() const {
    std::map<uint64_t, int64_t> bytes;
    for (const auto& p : link->passages()) bytes[p.enteredMicros] += p.bytes;
    return bytes;
  }
};

TEST(MediaSchedulerPacingTest, BackloggedVideoLeavesAtRateTimesGain) {
  struct Case {
    const char* name;
    double rate;
    double gain;
  };
  const std::vector<Case> cases = {
      {"2 Mbit/s", 2'000'000, 1.5},
      {"10 Mbit/s", 10'000'000, 1.5},
      {"50 Mbit/s, gain 1", 50'000'000, 1.0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MediaScheduler::Config config;
    config.pacingGain = c.gain;
    config.maxPacingDelayMicros = std::nullopt;
    config.idleBurstMicros = 0;
    config.videoQueueBytes = int64_t{16} << 20;
    PacingRig rig(config);
    rig.scheduler->setRate(c.rate);
    const double perMicro = c.rate * c.gain / 8 / 1e6;  // bytes per µs
    // 1.5 s worth, so the ring never runs dry in the second measured.
    rig.queueVideo(static_cast<int64_t>(perMicro * 1.5e6 / 1200));
    const uint64_t start = rig.link->now();
    rig.run(1'000'000);
    int64_t bytes = 0;
    int64_t largest = 0;
    for (const auto& [time, sent] : rig.perDrain()) {
      if (time <= start) continue;  // the first drain spends the opening credit
      bytes += sent;
      largest = std::max(largest, sent);
    }
    // The long-run rate is the pacing speed.
    EXPECT_NEAR(static_cast<double>(bytes), perMicro * 1e6, perMicro * 1e6 * 0.02);
    // Each 1 ms drain sends what 1 ms of credit allows, plus at most the
    // datagram that positive credit lets out whole.
    EXPECT_LE(static_cast<double>(largest), perMicro * 1000 + 1200);
  }
}

TEST(MediaSchedulerPacingTest, InterDepartureTimesFollowTheRate) {
  // Drained every 100 µs, 1200-byte datagrams at 4 Mbit/s x 1.5 leave one
  // every 1.6 ms.
  MediaScheduler::Config config;
  config.maxPacingDelayMicros = std::nullopt;
  config.idleBurstMicros = 0;
  PacingRig rig(config);
  rig.scheduler->setRate(4'000'000);
  rig.queueVideo(500);
  rig.run(500'000, 100);
  const auto& passages = rig.link->passages();
  ASSERT_GT(passages.size(), 200u);
  std::vector<uint64_t> gaps;
  for (size_t i = 10; i < 200; ++i) gaps.push_back(passages[i].enteredMicros - passages[i - 1].enteredMicros);
  std::sort(gaps.begin(), gaps.end());
  EXPECT_NEAR(static_cast<double>(gaps[gaps.size() / 2]), 1600, 100);
  EXPECT_GE(gaps.front(), 1400u);
  EXPECT_LE(gaps.back(), 1800u);
}

TEST(MediaSchedulerPacingTest, PacingDelayLimitSpeedsUpADeepQueue) {
  // 600 KB at 2 Mbit/s x 1.5 would take 1.6 s; the delay limit lets the
  // oldest datagram out within about 100 ms, and the queue empties far
  // sooner than the plain rate would allow.
  MediaScheduler::Config config;
  config.idleBurstMicros = 0;
  PacingRig rig(config);
  rig.scheduler->setRate(2'000'000);
  rig.queueVideo(500);
  rig.run(600'000);
  EXPECT_EQ(rig.scheduler->queuedBytes(Class::video), 0);
  EXPECT_LE(rig.scheduler->statistics().videoMaxWaitMicros, 150'000u);
}

TEST(MediaSchedulerPacingTest, AudioIsNotStarvedByAKeyFrame) {
  // A 480 KB key frame enters the video ring at 2 Mbit/s; audio arrives
  // every 20 ms throughout and still leaves at the next drain.
  MediaScheduler::Config config;
  PacingRig rig(config);
  rig.scheduler->setRate(2'000'000);
  rig.queueVideo(400);
  uint16_t seq = 0;
  for (int i = 0; i < 50; ++i) {
    ASSERT_TRUE(rig.scheduler->lane(Class::audio)->send(audioDatagram(seq++)));
    rig.run(20'000);
  }
  const auto stats = rig.scheduler->statistics();
  EXPECT_EQ(stats.audioSent, 50);
  EXPECT_EQ(stats.audioDroppedForAge + stats.audioDroppedForSpace, 0);
  EXPECT_LE(stats.audioMaxWaitMicros, 2'000u);
  EXPECT_GT(stats.videoSent, 100);
}

TEST(MediaSchedulerPacingTest, AudioOlderThanItsLimitIsDroppedBehindAStalledPath) {
  // The link holds the datagrams back through the path queue limit: with a
  // 64 kbit/s link, a key frame's worth of queue keeps audio waiting.
  MediaScheduler::Config config;
  config.maxPacingDelayMicros = std::nullopt;
  config.idleBurstMicros = 0;
  PacingRig rig(config, 1e9);
  rig.scheduler->setRate(20'000);  // far below what 50 packets a second need
  rig.queueVideo(20);
  uint16_t seq = 0;
  for (int i = 0; i < 50; ++i) {
    (void)rig.scheduler->lane(Class::audio)->send(audioDatagram(seq++));
    rig.run(20'000);
  }
  const auto stats = rig.scheduler->statistics();
  EXPECT_GT(stats.audioDroppedForAge, 0);
  // Whatever audio left was at most 80 ms old (plus one drain period).
  EXPECT_LE(stats.audioMaxWaitMicros, 81'000u);
}

TEST(MediaSchedulerPacingTest, FrameSenderThroughTheVideoLane) {
  // The real sender on the video lane: each frame's datagrams leave paced,
  // stamped with their departure time rather than the frame's.
  MediaScheduler::Config config;
  config.idleBurstMicros = 0;
  config.maxPacingDelayMicros = std::nullopt;
  PacingRig rig(config);
  rig.link->recordArrivals = true;
  rig.scheduler->setRate(8'000'000);
  FrameSender sender(rig.scheduler->lane(Class::video), std::nullopt, false, FrameSender::RetransmitConfig{},
                     [&rig] { return rig.link->now(); });
  Bytes frame(60'000, 0x33);
  ASSERT_TRUE(sender.send(frame, true, false, 0, false).value_or(false));
  rig.run(200'000);
  std::optional<uint32_t> first;
  std::optional<uint32_t> last;
  for (const auto& [at, bytes] : rig.link->arrivals) {
    if (bytes[0] != 1) continue;
    const uint32_t stamp = sendTimeOf(bytes);
    if (!first) first = stamp;
    last = stamp;
  }
  ASSERT_TRUE(first && last);
  // 60 KB plus repair at 12 Mbit/s of pacing spans about 40 ms.
  EXPECT_GT(*last - *first, 30'000u);
  EXPECT_LT(*last - *first, 60'000u);
}

}  // namespace
}  // namespace halvern::media_transport::testing
