#include "media-transport/AudioJitterBuffer.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "media-transport/AudioPacketizer.hpp"
#include "viewer-protocol/DatagramType.hpp"

namespace halvern::media_transport {
namespace {

constexpr int64_t kFrame = 10'000;

// The sending side: 10 ms packets numbered from `firstSeq`, captured on a
// clock that starts at `captureStart`.
class Sender {
 public:
  explicit Sender(int64_t redundancy, uint32_t captureStart = 0) : packetizer_(1200, redundancy), capture_(captureStart) {}

  // The datagram of the next packet; `bytes` sets its size (3 or fewer is silent).
  Bytes next(size_t bytes = 20, bool discontinuity = false) {
    const Bytes packet(bytes, static_cast<uint8_t>(packetizer_.nextSeq()));
    auto d = packetizer_.packetize(packet, capture_, 0, 4, discontinuity);
    capture_ += kFrame;
    return d.value();
  }
  AudioPacketizer& packetizer() { return packetizer_; }

 private:
  AudioPacketizer packetizer_;
  uint32_t capture_;
};

// One playout as text: "p12" (packet), "c13" (conceal), "s" (silence).
std::string describe(const AudioJitterBuffer::Playout& p) {
  if (auto* packet = std::get_if<AudioJitterBuffer::Playout::Packet>(&p.value)) return "p" + std::to_string(packet->seq);
  if (auto* conceal = std::get_if<AudioJitterBuffer::Playout::Conceal>(&p.value)) return "c" + std::to_string(conceal->seq);
  return "s";
}

std::string pull(AudioJitterBuffer& b, uint64_t now) {
  std::string out;
  int calls = 0;
  b.pull(now, [&](const AudioJitterBuffer::Playout& p) {
    out = describe(p);
    ++calls;
  });
  EXPECT_EQ(calls, 1);
  return out;
}

TEST(AudioJitterBufferTest, NothingReceivedMeansSilenceNeverConcealment) {
  AudioJitterBuffer b({}, kFrame);
  for (uint64_t t = 0; t < 1'000'000; t += kFrame) EXPECT_EQ(pull(b, t), "s");
  EXPECT_EQ(b.statistics(), AudioJitterBuffer::Statistics{});
}

TEST(AudioJitterBufferTest, TargetFollowsPercentileJitterAndRedundancyDepth) {
  struct Case {
    const char* name;
    int64_t redundancy;
    int64_t jitter;  // added to two of twenty arrivals
    int64_t target;
  };
  const Case cases[] = {
      {"20 ms jitter, depth 3", 3, 20'000, 52'500},
      {"no jitter, depth 1", 1, 0, 12'500},
      {"150 ms jitter hits the maximum", 3, 150'000, 120'000},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    AudioJitterBuffer b({}, kFrame);
    Sender s(c.redundancy);
    for (int i = 0; i < 20; ++i) {
      const int64_t arrival = i * kFrame + 40'000 + (i == 7 || i == 13 ? c.jitter : 0);
      ASSERT_TRUE(b.insert(s.next(), static_cast<uint64_t>(arrival)));
    }
    EXPECT_EQ(b.targetMicros(), c.target);
  }
  AudioJitterBuffer fresh({}, kFrame);
  EXPECT_EQ(fresh.targetMicros(), 30'000);
}

// Inserts datagrams 0 … count-1 (skipping `lost`) 5 ms after capture.
void fill(AudioJitterBuffer& b, Sender& s, int count, std::initializer_list<int> lost = {}) {
  for (int i = 0; i < count; ++i) {
    Bytes d = s.next();
    if (std::find(lost.begin(), lost.end(), i) != lost.end()) continue;
    b.insert(d, static_cast<uint64_t>(i * kFrame + 5'000));
  }
}

TEST(AudioJitterBufferTest, RepeatsFillLostPacketsAndCountAsRecovered) {
  AudioJitterBuffer b({}, kFrame);
  Sender s(2);
  fill(b, s, 13, {10, 11});  // datagram 12 carries 12, 11 and 10
  // Target 2.5 ms + two frames of redundancy = 22.5 ms; packet 0 has waited that long at 27.5 ms.
  EXPECT_EQ(pull(b, 27'499), "s");
  std::string played;
  for (int i = 0; i < 13; ++i) played += pull(b, 27'500 + static_cast<uint64_t>(i) * kFrame) + " ";
  EXPECT_EQ(played, "p0 p1 p2 p3 p4 p5 p6 p7 p8 p9 p10 p11 p12 ");
  EXPECT_EQ(b.statistics().recovered, 2);
  EXPECT_EQ(b.statistics().played, 13);
  EXPECT_EQ(b.statistics().concealed, 0);
}

TEST(AudioJitterBufferTest, LatePacketsAreCountedOnlyWhenNew) {
  AudioJitterBuffer b({}, kFrame);
  Sender s(1);
  std::vector<Bytes> d;
  for (int i = 0; i < 8; ++i) d.push_back(s.next());
  // 3 and 4 are lost; 5 carries 4 again.
  for (int i : {0, 1, 2, 5}) b.insert(d[static_cast<size_t>(i)], static_cast<uint64_t>(i * kFrame + 5'000));
  std::string out;
  for (uint64_t t = 17'500; t < 17'500 + 6 * kFrame; t += kFrame) out += pull(b, t) + " ";
  EXPECT_EQ(out, "p0 p1 p2 c3 p4 p5 ");
  b.insert(d[3], 78'000);  // packet 3 itself, after its turn
  EXPECT_EQ(b.statistics().late, 1);
  b.insert(d[6], 79'000);  // 6 is new; 5 again, as a repeat, is skipped silently
  EXPECT_EQ(b.statistics().late, 1);
  EXPECT_EQ(pull(b, 77'500), "p6");
}

// A datagram carrying one packet of `length` bytes, built by hand: our
// packetizer never writes a packet longer than a slot holds.
Bytes handmade(uint16_t seq, uint32_t capture, size_t length) {
  Bytes d{static_cast<uint8_t>(viewer_protocol::DatagramType::audio), 0, 0, 4,
          static_cast<uint8_t>(seq >> 8), static_cast<uint8_t>(seq),
          static_cast<uint8_t>(capture >> 24), static_cast<uint8_t>(capture >> 16),
          static_cast<uint8_t>(capture >> 8), static_cast<uint8_t>(capture), 0, 0,
          static_cast<uint8_t>(length >> 8), static_cast<uint8_t>(length)};
  d.resize(d.size() + length, 0xAB);
  return d;
}

TEST(AudioJitterBufferTest, PacketLongerThanASlotIsConcealedNotCut) {
  AudioJitterBuffer b({}, kFrame);
  Sender s(0);  // no repeats: nothing else brings packet 3
  for (int i = 0; i < 6; ++i) {
    Bytes d = s.next();
    if (i == 3) d = handmade(3, 3 * kFrame, AudioJitterBuffer::kMaxPacketBytes + 1);
    ASSERT_TRUE(b.insert(d, static_cast<uint64_t>(i * kFrame + 5'000)));
  }
  std::string out;
  std::vector<size_t> lengths;
  for (uint64_t t = 17'500; t < 17'500 + 6 * kFrame; t += kFrame) {
    b.pull(t, [&](const AudioJitterBuffer::Playout& p) {
      out += describe(p) + " ";
      if (auto* packet = std::get_if<AudioJitterBuffer::Playout::Packet>(&p.value)) lengths.push_back(packet->bytes.size());
    });
  }
  EXPECT_EQ(out, "p0 p1 p2 c3 p4 p5 ");
  EXPECT_EQ(lengths, (std::vector<size_t>{20, 20, 20, 20, 20}));
  EXPECT_EQ(b.statistics().malformed, 1);
}

TEST(AudioJitterBufferTest, OtherEpochRefusedUntilCleared) {
  AudioJitterBuffer b({}, kFrame);
  Sender s(1);
  ASSERT_TRUE(b.insert(s.next(), 5'000));
  s.packetizer().setEpoch(1);
  EXPECT_FALSE(b.insert(s.next(), 15'000));
  EXPECT_EQ(b.statistics().otherEpoch, 1);
  b.setEpoch(std::nullopt);
  EXPECT_TRUE(b.insert(s.next(), 25'000));
  EXPECT_EQ(b.epoch(), 1);
  EXPECT_FALSE(b.insert(Bytes{4, 0, 0}, 30'000));
  EXPECT_EQ(b.statistics().malformed, 1);
}

TEST(AudioJitterBufferTest, SevenMissingInARowRebuffersAfterSixConcealments) {
  AudioJitterBuffer b({}, kFrame);
  Sender s(0);
  fill(b, s, 12, {2, 3, 4, 5, 6, 7, 8});
  std::string out;
  for (int i = 0; i < 10; ++i) out += pull(b, 17'500 + static_cast<uint64_t>(i) * kFrame) + " ";
  // Packets 9 … 11 are held, so each miss moves on; the seventh stops playback.
  EXPECT_EQ(out, "p0 p1 c2 c3 c4 c5 c6 c7 s p9 ");
  EXPECT_EQ(b.statistics().concealed, 6);
  EXPECT_EQ(b.statistics().rebuffers, 1);
  EXPECT_TRUE(b.isPlaying());  // resumed from the first held packet
}

TEST(AudioJitterBufferTest, UnderrunThatTurnsOutToBeALossIsUndone) {
  AudioJitterBuffer b({}, kFrame);
  Sender s(0);
  fill(b, s, 40);  // 0 … 39
  uint64_t t = 17'500;
  for (int i = 0; i < 40; ++i, t += kFrame) ASSERT_EQ(pull(b, t), "p" + std::to_string(i));
  const int64_t targetBefore = b.targetMicros();
  EXPECT_EQ(pull(b, t), "c40");  // nothing held: an underrun
  EXPECT_EQ(b.statistics().underruns, 1);
  EXPECT_EQ(b.targetMicros(), targetBefore + 10'000);
  t += kFrame;
  (void)s.next();  // packet 40 is lost
  b.insert(s.next(), t - 2'000);  // 41
  b.insert(s.next(), t - 1'000);  // 42
  EXPECT_EQ(pull(b, t), "p41");
  EXPECT_EQ(b.statistics().underruns, 0);
  EXPECT_EQ(b.targetMicros(), targetBefore);
  EXPECT_EQ(b.statistics().concealed, 1);
}

TEST(AudioJitterBufferTest, ShrinksBySkippingOneSilentPacketPerHoldTime) {
  AudioJitterBuffer::Config config;
  AudioJitterBuffer b(config, kFrame);
  Sender s(0);
  // Silent packets every 10 ms; playback starts 300 ms late and stays far above the target.
  std::vector<int64_t> skips;
  for (int i = 0; i < 550; ++i) {
    b.insert(s.next(2), static_cast<uint64_t>(i * kFrame + 5'000));
    if (i < 30) continue;
    const int64_t before = b.statistics().droppedForShrink;
    const uint64_t t = static_cast<uint64_t>(i * kFrame + 7'500);
    (void)pull(b, t);
    if (b.statistics().droppedForShrink > before) skips.push_back(static_cast<int64_t>(t));
  }
  ASSERT_EQ(skips.size(), 2u);
  EXPECT_GE(skips[1] - skips[0], config.shrinkHoldMicros);
  EXPECT_EQ(b.rateAdjustmentPPM(), config.coarseRatePPM);
  EXPECT_EQ(b.statistics().concealed, 0);
}

TEST(AudioJitterBufferTest, SilentPacketBelowTheBandIsHeldBack) {
  AudioJitterBuffer b({}, kFrame);
  Sender s(0);
  b.insert(s.next(2), 5'000);
  b.insert(s.next(2), 15'000);
  EXPECT_EQ(pull(b, 17'500), "p0");
  b.setSyncExtraMicros(40'000);
  EXPECT_EQ(pull(b, 27'500), "s");
  EXPECT_EQ(b.statistics().insertedForGrowth, 1);
  b.setSyncExtraMicros(0);  // back within half the band
  EXPECT_EQ(pull(b, 32'500), "p1");
}

TEST(AudioJitterBufferTest, ReportClampsAndRestartsItsCounters) {
  AudioJitterBuffer b({}, kFrame);
  Sender s(1);
  fill(b, s, 5);
  auto r = b.makeReport(70'000'000, -50'000'000);
  EXPECT_EQ(r.outputLatencyMillis, 65535);
  EXPECT_EQ(r.avSkewMillis, -32768);
  EXPECT_EQ(r.received, 5);
  EXPECT_EQ(r.highestSeq, 4);
  EXPECT_EQ(r.jitterTargetMillis, 12);  // 12.5 ms cut toward zero
  auto again = b.makeReport(-999, 32'768'000);
  EXPECT_EQ(again.received, 0);
  EXPECT_EQ(again.outputLatencyMillis, 0);
  EXPECT_EQ(again.avSkewMillis, 32767);
}

TEST(AudioJitterBufferTest, SequenceAndCaptureWrapKeepOrderAndDelay) {
  AudioJitterBuffer b({}, kFrame);
  // After 65,530 packets the numbers are near their wrap and the capture
  // clock 25 ms before its own.
  Sender s(1, /*captureStart=*/3'639'642'296u);
  for (int i = 0; i < 65'530; ++i) (void)s.next();
  std::string out;
  for (int i = 0; i < 12; ++i) b.insert(s.next(20, i == 0), static_cast<uint64_t>(i * kFrame + 5'000));
  for (int i = 0; i < 12; ++i) out += pull(b, 17'500 + static_cast<uint64_t>(i) * kFrame) + " ";
  EXPECT_EQ(out, "p65530 p65531 p65532 p65533 p65534 p65535 p0 p1 p2 p3 p4 p5 ");
  EXPECT_EQ(b.statistics().concealed, 0);
  EXPECT_EQ(b.highestSeq(), 5);
}

}  // namespace
}  // namespace halvern::media_transport
