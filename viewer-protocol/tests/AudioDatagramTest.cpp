/*
 * Checks the byte layouts of audio datagrams and audio reports, and the wrapping order of 16-bit
 * sequence numbers. Hand-written byte lists are compared with what the encoders produce, then read
 * back through the in-place view, the record's own decode or the general datagram codec. Malformed
 * and oversized inputs must give one exact error. The expected bytes are the wire format itself,
 * so a change that breaks them also breaks peers that use the old layout.
 */
#include "viewer-protocol/AudioDatagram.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "viewer-protocol/AudioDatagramView.hpp"
#include "viewer-protocol/AudioReport.hpp"
#include "viewer-protocol/Datagram.hpp"
#include "viewer-protocol/SerialNewer.hpp"

namespace halvern::viewer_protocol {
namespace {

// Uses EXPECT because gtest's ASSERT macros work only in functions that return void; a failed
// encode is recorded and the test goes on.
base::Bytes encodeAudio(const AudioDatagram& a) {
  ByteWriter w;
  auto ok = a.encode(w);
  EXPECT_TRUE(ok.has_value());
  return std::move(w).bytes();
}

// Shared by several tests, whose byte lists spell these values out: changing one means changing
// those lists too. The sequence number 0x0102 has two different bytes, so a swapped byte order
// shows up.
const AudioPacketHeader kHeader{true, 2, 8, 0x0102, 5, 0};

TEST(AudioDatagramTest, EncodesTheLayout) {
  struct Case {
    std::string name;
    AudioDatagram datagram;
    base::Bytes bytes;
  };
  // The fifth packet, which must not appear in the output: the flags say 0x03, three redundant
  // packets after the first, and the bytes end with packet 4.
  base::Bytes fifth{0xEE};
  const std::vector<Case> cases = {
      // flags 0x05: one redundant packet plus the discontinuity bit.
      {"two packets", {kHeader, {{0xAA}, {0xBB, 0xCC}}},
       {4, 0x05, 2, 8, 1, 2, 0, 0, 0, 5, 0, 0, 0, 1, 0xAA, 0, 2, 0xBB, 0xCC}},
      {"no packets", {{false, 1, 8, 9, 0, 0x0304}, {}}, {4, 0x00, 1, 8, 0, 9, 0, 0, 0, 0, 3, 4, 0, 0}},
      {"five packets cut to four", {{false, 0, 4, 0, 0, 0}, {{1}, {2}, {3}, {4}, fifth}},
       {4, 0x03, 0, 4, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 0, 1, 2, 0, 1, 3, 0, 1, 4}},
      // frameUnits 0 is written as given; reading refuses it.
      {"frame units 0", {{false, 0, 0, 0, 0, 0}, {{7}}}, {4, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 7}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(encodeAudio(c.datagram), c.bytes);
  }
}

TEST(AudioDatagramTest, ViewLocatesPacketsInPlace) {
  // Twelve header bytes, then each packet behind a 2-byte length. The final 0x99 lies beyond the
  // second packet and must not make parsing fail.
  const base::Bytes bytes{4, 0x05, 2, 8, 1, 2, 0, 0, 0, 5, 0, 0, 0, 1, 0xAA, 0, 2, 0xBB, 0xCC, 0x99};
  auto view = AudioDatagramView::parse(bytes);
  ASSERT_TRUE(view.has_value());
  EXPECT_EQ(view->header, kHeader);
  // The header's 8 frame units come out as 20,000 µs, which is 2,500 µs a unit.
  EXPECT_EQ(view->header.frameMicros(), 20000u);
  EXPECT_EQ(view->packetCount, 2);
  // The first packet starts after 12 header bytes and its 2-byte length, at 14. It is 1 byte long
  // and the next length takes 2, so the second starts at 17. Unused slots stay 0.
  EXPECT_EQ(view->offsets, (std::array<int, 4>{14, 17, 0, 0}));
  EXPECT_EQ(view->lengths, (std::array<int, 4>{1, 2, 0, 0}));
  const base::ByteView second = view->range(bytes, 1);
  EXPECT_EQ(second.data(), bytes.data() + 17);  // no copy
  EXPECT_EQ(base::Bytes(second.begin(), second.end()), (base::Bytes{0xBB, 0xCC}));

  // Through the datagram codec the packets are copied out; trailing bytes ignored.
  auto d = Datagram::decode(bytes);
  ASSERT_TRUE(d.has_value());
  EXPECT_EQ(std::get<AudioDatagram>(d->value), (AudioDatagram{kHeader, {{0xAA}, {0xBB, 0xCC}}}));

  // No packets read back as one empty packet.
  auto empty = AudioDatagram::decode(encodeAudio({kHeader, {}}));
  ASSERT_TRUE(empty.has_value());
  // The writer gives an empty list a single length of 0, which reads as a packet of no bytes, so
  // this case does not round-trip.
  EXPECT_EQ(empty->packets, std::vector<base::Bytes>{base::Bytes{}});
}

TEST(AudioDatagramTest, ViewRefusesMalformedInput) {
  struct Case {
    std::string name;
    base::Bytes bytes;
    WireError error;
  };
  // Every byte is 5, so the type is wrong as well; expecting truncated fixes that the length is
  // checked before the type.
  base::Bytes thirteen(13, 5);
  // Fourteen bytes are the least that can be read: the header and one length. Byte 3 gets valid
  // frame units, so that the type is the only fault.
  base::Bytes fourteenType5(14, 0);
  fourteenType5[0] = 5;
  fourteenType5[3] = 8;
  // Declares 3 packets, holds 2.
  base::Bytes threeDeclared{4, 0x02, 0, 8, 0, 1, 0, 0, 0, 0, 0, 0, 0, 1, 0xAA, 0, 1, 0xBB};
  // Flag value 1 promises a second packet, but only one byte of its 2-byte length is there.
  base::Bytes lengthCut{4, 0x01, 0, 8, 0, 1, 0, 0, 0, 0, 0, 0, 0, 1, 0xAA, 0};
  // The length says 3 and two bytes follow.
  base::Bytes packetCut{4, 0x00, 0, 8, 0, 1, 0, 0, 0, 0, 0, 0, 0, 3, 0xAA, 0xBB};
  // Complete apart from byte 3, the frame units, so the error can come from nothing else.
  base::Bytes zeroUnits{4, 0x00, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 7};
  const std::vector<Case> cases = {
      {"13 bytes, whatever the type", thirteen, WireError::truncated()},
      {"type 5", fourteenType5, WireError::unknownType(5)},
      {"three declared, two held", threeDeclared, WireError::truncated()},
      {"length cut", lengthCut, WireError::truncated()},
      {"packet cut", packetCut, WireError::truncated()},
      {"frame units 0", zeroUnits, WireError::invalidValue("frame units 0")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto view = AudioDatagramView::parse(c.bytes);
    ASSERT_FALSE(view.has_value());
    EXPECT_EQ(view.error(), c.error);
    // The audio receive path must not allocate, malformed datagrams included.
    EXPECT_LE(view.error().text.size(), std::string().capacity());
  }
}

TEST(AudioDatagramTest, OversizedPacketFailsAndWritesNothing) {
  // A cut packet would not decode; the writer refuses rather than truncate.
  ByteWriter w;
  // A byte already in the writer shows that a failed encode leaves earlier content as it was.
  w.u8(0x42);
  auto ok = AudioDatagram{kHeader, {{1}, base::Bytes(70000, 2)}}.encode(w);
  ASSERT_FALSE(ok.has_value());
  EXPECT_EQ(ok.error(), WireError::tooLarge(70000));
  // Not even the header or the first packet, which would fit, may be left behind.
  EXPECT_EQ(w.bytes(), base::Bytes{0x42});
  // 65,535 bytes still travel whole.
  const base::Bytes largest = encodeAudio({kHeader, {base::Bytes(65535, 3)}});
  // 65,535 is the largest value the 2-byte length can hold; the other 14 bytes are the header and
  // that length.
  EXPECT_EQ(largest.size(), 14u + 65535);
  auto back = AudioDatagram::decode(largest);
  ASSERT_TRUE(back.has_value());
  EXPECT_EQ(back->packets[0].size(), 65535u);
}

TEST(AudioDatagramTest, ReportLayout) {
  // Each field has a different value, so two fields written in the wrong order would change the
  // bytes.
  const AudioReport report{0x0102, 3, 4, 5, 6, 7, 8, 0x090A, -1};
  ByteWriter w;
  report.encode(w);
  // 17 bytes: the type 10, five 2-byte fields, two single bytes and two more 2-byte fields, the
  // last being -1 in two's complement.
  const base::Bytes expected{10, 1, 2, 0, 3, 0, 4, 0, 5, 0, 6, 7, 8, 9, 10, 0xFF, 0xFF};
  EXPECT_EQ(w.bytes(), expected);
  auto d = Datagram::decode(expected);
  ASSERT_TRUE(d.has_value());
  EXPECT_EQ(std::get<AudioReport>(d->value), report);
  EXPECT_EQ(std::get<AudioReport>(d->value).avSkewMillis, -1);
  // One byte short, which cuts the last field in half.
  base::Bytes sixteen(expected.begin(), expected.end() - 1);
  EXPECT_EQ(Datagram::decode(sixteen).error(), WireError::truncated());
}

TEST(AudioDatagramTest, SerialNewer16Wraps) {
  struct Case {
    uint16_t a, b;
    bool newer;
  };
  // For 1 against 65535 the difference wraps to 2, which is above 0, so 1 is newer. A lead of
  // 32767 is the largest that still counts.
  const std::vector<Case> cases = {
      {1, 65535, true}, {65535, 1, false}, {5, 5, false}, {6, 5, true},
      // Exactly half the range apart: neither is newer.
      {0, 32768, false}, {32768, 0, false}, {32767, 0, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.a) + " vs " + std::to_string(c.b));
    EXPECT_EQ(serialNewer16(c.a, c.b), c.newer);
  }
}

}  // namespace
}  // namespace halvern::viewer_protocol
