/*
 * Feeds packets to AudioPacketizer and checks the datagrams it builds, mostly by decoding them
 * again with AudioDatagram. The packetizer keeps a sequence number and a history of recent packets
 * between calls, so the order of calls within a test decides which repeats each datagram carries.
 * Size limits, epoch changes and discontinuities are checked through their effect on that state.
 */
#include "media-transport/AudioPacketizer.hpp"

#include <gtest/gtest.h>

#include "viewer-protocol/AudioDatagram.hpp"

namespace halvern::media_transport {
namespace {

using viewer_protocol::AudioDatagram;

Bytes packetOf(size_t n, uint8_t fill) { return Bytes(n, fill); }

// A datagram that does not decode fails the test and comes back as an empty one, so the checks
// after it can still run.
AudioDatagram decoded(const WireResult<Bytes>& datagram) {
  EXPECT_TRUE(datagram);
  auto d = AudioDatagram::decode(*datagram);
  EXPECT_TRUE(d) << d.error().describe();
  return d.value_or(AudioDatagram{});
}

TEST(AudioPacketizerTest, RepeatsOlderPacketsNewestFirst) {
  AudioPacketizer p(1200, 1);
  auto d0 = decoded(p.packetize(packetOf(10, 0xA0), 1000, 0, 4, false));
  EXPECT_EQ(d0.header.seq, 0);
  EXPECT_EQ(d0.packets, std::vector<Bytes>{packetOf(10, 0xA0)});

  auto d1 = decoded(p.packetize(packetOf(11, 0xA1), 11000, 0, 4, false));
  EXPECT_EQ(d1.header.seq, 1);
  EXPECT_EQ(d1.packets, (std::vector<Bytes>{packetOf(11, 0xA1), packetOf(10, 0xA0)}));

  // Redundancy 3 with two packets held writes both, newest first.
  p.setRedundancy(7);
  // The request for 7 is cut to the maximum of 3.
  EXPECT_EQ(p.redundancy(), 3);
  auto d2 = decoded(p.packetize(packetOf(12, 0xA2), 21000, 0, 4, false));
  EXPECT_EQ(d2.packets, (std::vector<Bytes>{packetOf(12, 0xA2), packetOf(11, 0xA1), packetOf(10, 0xA0)}));
  EXPECT_EQ(d2.header.captureMicros, 21000u);
  EXPECT_EQ(d2.header.frameUnits, 4);
}

TEST(AudioPacketizerTest, HeaderBytesAndFlags) {
  AudioPacketizer p(1200, 1);
  p.setEpoch(9);
  // The lag of 70,000 does not fit its 16 bits and is written as 65,535, the 0xFF 0xFF below.
  auto d = p.packetize(Bytes{0xEE}, 0x01020304, 70'000, 4, true);
  ASSERT_TRUE(d);
  // type, flags (discontinuity, no repeats), epoch, units, seq, capture, lag capped, length, packet
  EXPECT_EQ(*d, (Bytes{4, 0x04, 9, 4, 0, 0, 1, 2, 3, 4, 0xFF, 0xFF, 0, 1, 0xEE}));
}

TEST(AudioPacketizerTest, DiscontinuityAndEpochEmptyTheHistory) {
  AudioPacketizer p(1200, 3);
  (void)p.packetize(packetOf(5, 1), 0, 0, 4, false);
  (void)p.packetize(packetOf(5, 2), 0, 0, 4, false);
  auto gap = decoded(p.packetize(packetOf(5, 3), 0, 0, 4, true));
  EXPECT_TRUE(gap.header.discontinuity);
  EXPECT_EQ(gap.packets.size(), 1u);
  // The packet sent with the discontinuity is itself kept, so it is the first one that can be
  // repeated after the gap.
  auto after = decoded(p.packetize(packetOf(5, 4), 0, 0, 4, false));
  EXPECT_EQ(after.packets, (std::vector<Bytes>{packetOf(5, 4), packetOf(5, 3)}));

  p.setEpoch(0);  // unchanged: history kept
  EXPECT_EQ(decoded(p.packetize(packetOf(5, 5), 0, 0, 4, false)).packets.size(), 3u);
  p.setEpoch(1);  // new: history emptied
  EXPECT_EQ(decoded(p.packetize(packetOf(5, 6), 0, 0, 4, false)).packets.size(), 1u);
}

TEST(AudioPacketizerTest, SizeLimits) {
  // One packet costs 14 bytes on top of its own length: 1,276 + 14 = 1,290 just fits, and an empty
  // packet still needs 14.
  struct Case {
    const char* name;
    int64_t maxDatagram;
    size_t packet;
    bool ok;
  };
  const Case cases[] = {
      {"largest opus packet", 1290, 1276, true},
      {"one byte over opus", 2000, 1277, false},
      {"datagram one byte short", 1289, 1276, false},
      {"empty packet", 14, 0, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    AudioPacketizer p(c.maxDatagram, 1);
    auto r = p.packetize(packetOf(c.packet, 7), 0, 0, 4, false);
    EXPECT_EQ(r.has_value(), c.ok);
    if (!c.ok) {
      EXPECT_EQ(r.error(), WireError::tooLarge(static_cast<int64_t>(c.packet)));
      EXPECT_EQ(p.nextSeq(), 0);  // the number is not used up
    }
  }
}

TEST(AudioPacketizerTest, OlderPacketsThatDoNotFitAreLeftOutAndCounted) {
  AudioPacketizer p(1200, 3);
  // The first datagram has nothing to repeat. The second and third add one each to the count, even
  // though two older packets precede the third.
  for (int i = 0; i < 3; ++i) (void)p.packetize(packetOf(600, static_cast<uint8_t>(i)), 0, 0, 4, false);
  // 614 + 602 > 1200: only the new packet goes.
  EXPECT_EQ(p.redundancyTrimmed(), 2);
  auto d = decoded(p.packetize(packetOf(600, 9), 0, 0, 4, false));
  EXPECT_EQ(d.packets.size(), 1u);
  EXPECT_EQ(p.redundancyTrimmed(), 3);
}

TEST(AudioPacketizerTest, SequenceWrapsAndClosureFormLendsTheDatagram) {
  AudioPacketizer p(1200, 0);
  // These packets use the numbers 0 to 65,534, so the next one takes 65,535, the last before the
  // wrap.
  for (int i = 0; i < 65535; ++i) (void)p.packetize(Bytes{1}, 0, 0, 4, false);
  EXPECT_EQ(p.nextSeq(), 65535);
  // The view is only lent for the call, so the closure returns the size rather than the view: 14 +
  // 2 = 16 bytes.
  auto size = p.packetize(Bytes{1, 2}, 0, 0, 4, false, [](ByteView datagram) { return datagram.size(); });
  EXPECT_EQ(size, 16u);
  EXPECT_EQ(p.nextSeq(), 0);
}

}  // namespace
}  // namespace halvern::media_transport
