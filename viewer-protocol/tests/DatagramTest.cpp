/*
 * Pins the byte layout of the viewer datagrams and the inputs that encoding and decoding refuse.
 * Byte 0 is the datagram type and multi-byte numbers are big-endian. The helpers encodeOrDie,
 * decodeOrDie and decodeError turn a result into a plain value and record a test failure when the
 * outcome is the wrong one. Malformed input is written as raw bytes or through rsRepair, so the
 * decoder is tested independently of the encoder.
 */
#include "viewer-protocol/Datagram.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "viewer-protocol/HalvernProtocol.hpp"

namespace halvern::viewer_protocol {
namespace {

// EXPECT_TRUE records a failure and carries on, so a failed encoding yields empty bytes here. A
// caller that indexes the result must check its size first.
base::Bytes encodeOrDie(const Datagram& d) {
  auto bytes = d.encoded();
  EXPECT_TRUE(bytes.has_value()) << bytes.error().describe();
  return bytes.value_or(base::Bytes{});
}

Datagram decodeOrDie(const base::Bytes& bytes) {
  auto d = Datagram::decode(bytes);
  EXPECT_TRUE(d.has_value()) << d.error().describe();
  return d.value_or(Datagram{});
}

// error() is read only when there is no value. An unexpected success is recorded and yields a
// default WireError for the caller to compare.
WireError decodeError(const base::Bytes& bytes) {
  auto d = Datagram::decode(bytes);
  EXPECT_FALSE(d.has_value());
  return d ? WireError{} : d.error();
}

// A Reed-Solomon repair datagram built byte by byte.
base::Bytes rsRepair(uint16_t first, uint16_t groupSize, uint16_t frameCount, uint16_t lastLength, uint8_t index,
               uint8_t count, size_t parityLength) {
  // The header comes to 18 bytes, with lastLength at offset 14, index at 16 and count at 17. No
  // range is checked, so a test can state groups that the decoder must refuse.
  ByteWriter w;
  w.u8(11);
  w.u8(0);
  w.u32(9);
  w.u8(0);
  w.u16(first);
  w.u16(groupSize);
  w.u16(frameCount);
  w.u8(0);
  w.u16(lastLength);
  w.u8(index);
  w.u8(count);
  w.raw(base::Bytes(parityLength, 0x5A));
  return std::move(w).bytes();
}

TEST(DatagramTest, ProtocolConstants) {
  EXPECT_EQ(HalvernProtocol::version, 1);
  EXPECT_EQ(HalvernProtocol::alpn, "halvern/1");
  EXPECT_EQ(HalvernProtocol::maxDatagramSize, 1200);
  EXPECT_EQ(HalvernProtocol::minDatagramSize, 512);
  EXPECT_EQ(HalvernProtocol::datagramRevision, 6);
  EXPECT_EQ(HalvernProtocol::movingCloseReason, "moving");
  EXPECT_EQ(datagramType(0), std::nullopt);
  EXPECT_EQ(datagramType(1), DatagramType::video);
  EXPECT_EQ(datagramType(11), DatagramType::fecReedSolomon);
  EXPECT_EQ(datagramType(12), std::nullopt);
}

TEST(DatagramTest, ExactBytesOfFixedLayouts) {
  VideoFragmentHeader video{0x21, 0x01020304, 2, 5, VideoFlags::keyframe | VideoFlags::recoveryPoint, 0xA1B2C3D4, 7};
  // As the reader gives them back: XOR repairs with repairCount 1 and
  // lastLength 0, Reed-Solomon repairs with lengthXor 0.
  FECRepairHeader xorRepair{3, 0x0A0B0C0D, 4, 0x0102, 0x0003, 0x0110, VideoFlags::chroma444, 0xBEEF, 0, 1, 0};
  // Both repair kinds share the layout of the first 14 bytes. XOR then carries lengthXor, while
  // Reed-Solomon carries lastLength, repairIndex and repairCount, so the headers take 16 and 18
  // bytes. Fields that a kind doesn't carry must hold what the reader fills in, or the comparison
  // after decoding fails.
  FECRepairHeader rsHeader{3, 0x0A0B0C0D, 4, 0x0102, 0x0003, 0x0110, VideoFlags{}, 0, 2, 4, 0x0002};
  TransportFeedback feedback{1, 2, 3, 4, 0x0102030405060708, 5, 6, 7, {{0x11, 0x22}}, 0x33};
  struct Case {
    std::string name;
    Datagram datagram;
    base::Bytes bytes;
  };
  // Floats travel as their IEEE 754 bits, so 1.0f is 3F 80 00 00. A nack states its number of
  // entries in byte 1, but an input batch has no count: its events run to the end of the datagram,
  // and a batch without events is just five bytes.
  const std::vector<Case> cases = {
      {"ping", Ping{7, false, 0x0102030405060708},
       {0x06, 0, 0, 0, 7, 0, 1, 2, 3, 4, 5, 6, 7, 8}},
      {"video", Datagram::Video{video, {0xEE}},
       {0x01, 0x21, 1, 2, 3, 4, 0, 2, 0, 5, 0x11, 0xA1, 0xB2, 0xC3, 0xD4, 7, 0xEE}},
      {"xor repair", Datagram::Fec{xorRepair, {0xAB}},
       {0x02, 3, 0x0A, 0x0B, 0x0C, 0x0D, 4, 0x01, 0x02, 0, 3, 0x01, 0x10, 0x02, 0xBE, 0xEF, 0xAB}},
      {"reed-solomon repair", Datagram::Fec{rsHeader, {0xCD, 0xEF}},
       {0x0B, 3, 0x0A, 0x0B, 0x0C, 0x0D, 4, 0x01, 0x02, 0, 3, 0x01, 0x10, 0x00, 0x00, 0x02, 2, 4, 0xCD, 0xEF}},
      {"cursor", CursorPosition{0x0102, 1.0f, -1.0f, 0xDEADBEEF, true},
       {0x03, 1, 2, 0x3F, 0x80, 0, 0, 0xBF, 0x80, 0, 0, 0xDE, 0xAD, 0xBE, 0xEF, 1}},
      {"feedback with ack", feedback,
       {0x05, 0, 0, 0, 1, 0, 0, 0, 2, 0, 3, 0, 4, 1, 2, 3, 4, 5, 6, 7, 8, 0, 0, 0, 5, 6, 0, 7, 1,
        0, 0, 0, 0x11, 0, 0, 0, 0x22, 0, 0, 0, 0x33}},
      {"nack", Nack{{{0x01020304, 10, 0b101}}}, {0x07, 1, 1, 2, 3, 4, 0, 10, 0, 5}},
      {"empty nack", Nack{}, {0x07, 0}},
      {"pointer", PointerState{1, 2, 0x03, PointerState::RelativeMotion{-1, 64}},
       {0x08, 0, 0, 0, 1, 0, 0, 0, 2, 1, 3, 0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 0, 64}},
      {"input batch", Datagram::InputBatch{1, {InputEvent::ReleaseAll{}}}, {0x09, 0, 0, 0, 1, 7}},
      {"input batch without events", Datagram::InputBatch{1, {}}, {0x09, 0, 0, 0, 1}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each direction is checked against the literal bytes. A round trip alone would miss a mistake
    // that encoder and decoder share, such as two swapped fields.
    EXPECT_EQ(encodeOrDie(c.datagram), c.bytes);
    EXPECT_EQ(decodeOrDie(c.bytes), c.datagram);
  }
}

TEST(DatagramTest, RoundTripsEveryKind) {
  AudioDatagram audio{{true, 2, 8, 0x0102, 5, 0}, {{0xAA}, {0xBB, 0xCC}}};
  AudioReport report{1, 2, 3, 4, 5, 6, 7, 8, -9};
  const std::vector<Datagram> datagrams = {
      Datagram::Video{{0, 0xFFFFFFFF, 0, 1, {}, 0, 0}, {}},
      audio,
      report,
      TransportFeedback{},
      PointerState{9, 8, 0, PointerState::AbsoluteMotion{0.25f, 1.0f}},
      Datagram::InputBatch{0xFFFFFFFF, {InputEvent::Key{0x24, true, ModifierFlags::command},
                                        InputEvent::Text{"h\u00e9llo"},
                                        InputEvent::Scroll{1, -2, ScrollPhase::began, ScrollPhase::none, true}}},
      Ping{1, true, 0},
  };
  for (const Datagram& d : datagrams) {
    SCOPED_TRACE(static_cast<int>(d.type()));
    const base::Bytes bytes = encodeOrDie(d);
    // Without this stop, bytes[0] would read past the end after a failed encoding.
    ASSERT_FALSE(bytes.empty());
    EXPECT_EQ(bytes[0], static_cast<uint8_t>(d.type()));
    EXPECT_EQ(decodeOrDie(bytes), d);
  }
}

TEST(DatagramTest, DecodeRefusesMalformedInput) {
  struct Case {
    std::string name;
    base::Bytes bytes;
    WireError error;
  };
  // Index 0 of 1 fragment with no payload: 16 bytes are a whole header, and dropping the last one
  // makes it truncated.
  base::Bytes video16{1, 0, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0};
  base::Bytes video15(video16.begin(), video16.end() - 1);
  // Indices count from 0, so the last of 3 fragments is 2 and index 3 is refused. A count of 0
  // leaves no valid index at all.
  base::Bytes indexAtCount{1, 0, 0, 0, 0, 1, 0, 3, 0, 3, 0, 0, 0, 0, 0, 0};
  base::Bytes zeroCount{1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
  // firstFragment 65,535 + groupSize 1 must not wrap to fit 65,535 fragments.
  base::Bytes wrappingXor{2, 0, 0, 0, 0, 1, 0, 0xFF, 0xFF, 0, 1, 0xFF, 0xFF, 0, 0, 0};
  base::Bytes emptyXorGroup{2, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 4, 0, 0, 0};
  // Only the 29 fixed bytes are present, yet the expected error is tooLarge and not truncated. The
  // count must therefore be compared with the cap before the sample bytes are measured; nack65
  // asks the same of a nack.
  base::Bytes feedback65(29, 0);
  feedback65[0] = 5;
  feedback65[28] = 65;
  base::Bytes feedbackShortSamples(29, 0);
  feedbackShortSamples[0] = 5;
  feedbackShortSamples[28] = 1;
  feedbackShortSamples.resize(36);
  base::Bytes nack65{7, 65};
  base::Bytes nackShort{7, 1, 0, 0, 0, 0, 0, 0, 0};
  // Among the Reed-Solomon rows, a group of 225 is one above the largest accepted, 10 + 5 runs
  // beyond 14 fragments, and 3 bytes of parity are fewer than a lastLength of 4. In the row with a
  // bad event, the first event (7) is valid and the second (9) is not, so one unknown event fails
  // the whole batch instead of being skipped.
  const std::vector<Case> cases = {
      {"empty", {}, WireError::truncated()},
      {"type 0", {0x00}, WireError::unknownType(0)},
      {"type 12", {0x0C, 1, 2}, WireError::unknownType(12)},
      {"video of 15 bytes", video15, WireError::truncated()},
      {"fragment index at count", indexAtCount, WireError::invalidValue("fragment 3/3")},
      {"fragment count 0", zeroCount, WireError::invalidValue("fragment 0/0")},
      {"xor group sum not wrapped", wrappingXor, WireError::invalidValue("fec group")},
      {"xor group empty", emptyXorGroup, WireError::invalidValue("fec group")},
      {"xor header short", {2, 0}, WireError::truncated()},
      // Reed-Solomon group limits.
      {"rs repairCount 1", rsRepair(0, 224, 224, 4, 1, 1, 4), WireError::invalidValue("fec group")},
      {"rs group 225", rsRepair(0, 225, 225, 4, 1, 2, 4), WireError::invalidValue("fec group")},
      {"rs repairIndex 0", rsRepair(0, 224, 224, 4, 0, 2, 4), WireError::invalidValue("fec group")},
      {"rs repairCount 33", rsRepair(0, 224, 224, 4, 1, 33, 4), WireError::invalidValue("fec group")},
      {"rs group beyond frame", rsRepair(10, 5, 14, 4, 1, 2, 4), WireError::invalidValue("fec group")},
      {"rs parity below lastLength", rsRepair(0, 224, 224, 4, 1, 2, 3), WireError::invalidValue("fec length")},
      {"rs header short", base::Bytes(17, 11), WireError::truncated()},
      {"cursor bad bool", {3, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 2}, WireError::invalidValue("bool 2")},
      {"cursor short", {3, 0}, WireError::truncated()},
      {"ping bad bool", {6, 0, 0, 0, 7, 3, 0, 0, 0, 0, 0, 0, 0, 0}, WireError::invalidValue("bool 3")},
      {"ping short time", {6, 0, 0, 0, 7, 0, 0, 0, 0, 0, 0, 0, 0}, WireError::truncated()},
      {"feedback 65 samples", feedback65, WireError::tooLarge(65)},
      {"feedback samples cut", feedbackShortSamples, WireError::truncated()},
      {"feedback short", {5, 0, 0}, WireError::truncated()},
      {"nack 65 entries", nack65, WireError::tooLarge(65)},
      {"nack entries cut", nackShort, WireError::truncated()},
      {"nack without count", {7}, WireError::truncated()},
      {"input batch without seq", {9}, WireError::truncated()},
      {"input batch with a bad event", {9, 0, 0, 0, 1, 7, 9}, WireError::unknownType(9)},
      {"pointer short", {8, 0, 0, 0, 1, 0, 0, 0, 2, 0}, WireError::truncated()},
      {"audio report short", {10, 0, 1, 0, 2}, WireError::truncated()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(decodeError(c.bytes), c.error);
  }
}

TEST(DatagramTest, RepairHeaderNormalisation) {
  // An XOR repair with repairCount 5 is sent as type 2 and reads back as 1.
  FECRepairHeader h{0, 1, 0, 0, 2, 2, {}, 0x10, 0, 5, 9};
  // The size is a 16-byte header plus 2 bytes of parity. Type 2 has no place for repairCount 5 or
  // lastLength 9, so both are lost on the way and come back as 1 and 0.
  const base::Bytes bytes = encodeOrDie(Datagram::Fec{h, {1, 2}});
  ASSERT_EQ(bytes.size(), 18u);
  EXPECT_EQ(bytes[0], 2);
  const Datagram decoded = decodeOrDie(bytes);
  // The reference points into decoded, which must stay a named variable; a reference into a
  // temporary would dangle.
  const auto& fec = std::get<Datagram::Fec>(decoded.value);
  EXPECT_EQ(fec.header.repairCount, 1);
  EXPECT_EQ(fec.header.lastLength, 0);
  EXPECT_FALSE(fec.header.isReedSolomon());

  // The largest Reed-Solomon group is accepted, with lengthXor zeroed.
  const auto rs = Datagram::decode(rsRepair(0, 224, 224, 4, 1, 2, 4));
  ASSERT_TRUE(rs.has_value());
  const auto& rsFec = std::get<Datagram::Fec>(rs->value);
  EXPECT_TRUE(rsFec.header.isReedSolomon());
  EXPECT_EQ(rsFec.header.lengthXor, 0);
  EXPECT_EQ(rsFec.parity.size(), 4u);
  EXPECT_EQ(rs->type(), DatagramType::fecReedSolomon);
}

TEST(DatagramTest, PayloadsOfExactlyTheHeaderSize) {
  base::Bytes video16{1, 0, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0};
  EXPECT_TRUE(std::get<Datagram::Video>(decodeOrDie(video16).value).payload.empty());
  // Leftover bytes after fixed layouts are ignored.
  base::Bytes ping{6, 0, 0, 0, 7, 0, 1, 2, 3, 4, 5, 6, 7, 8, 0xEE, 0xEE};
  // A ping ends after 14 bytes, so the two 0xEE are dropped. For video the bytes after the header
  // are payload instead.
  EXPECT_EQ(decodeOrDie(ping), Datagram(Ping{7, false, 0x0102030405060708}));
}

TEST(DatagramTest, CountsAboveTheCapsAreCut) {
  TransportFeedback f;
  for (uint32_t i = 0; i < 70; ++i) f.samples.push_back({i, i + 1});
  // The encoder keeps the first 64 samples and writes 64 as the count, giving 29 + 512 = 541
  // bytes. With a count of 70 the decoder would refuse the datagram, as it does with 65.
  const base::Bytes bytes = encodeOrDie(f);
  EXPECT_EQ(bytes.size(), 29u + 8 * 64);
  EXPECT_EQ(bytes[28], 64);
  const Datagram decoded = decodeOrDie(bytes);
  const auto& back = std::get<TransportFeedback>(decoded.value);
  EXPECT_EQ(back.samples, std::vector<DelaySample>(f.samples.begin(), f.samples.begin() + 64));

  Nack nack;
  for (uint32_t i = 0; i < 100; ++i) nack.entries.push_back({i, 0, 0});
  const base::Bytes nackBytes = encodeOrDie(nack);
  EXPECT_EQ(nackBytes.size(), 2u + 8 * 64);
  EXPECT_EQ(nackBytes[1], 64);
}

TEST(DatagramTest, FeedbackAcknowledgementNeedsFourBytes) {
  TransportFeedback f;
  f.samples = {{1, 2}};
  // This variable doesn't hide the namespace in base::Bytes below, since name lookup before ::
  // passes over variables.
  const base::Bytes base = encodeOrDie(f);
  ASSERT_EQ(base.size(), 37u);
  // One to three spare bytes can't hold the four-byte number, so they are ignored without an
  // error.
  for (size_t extra = 1; extra <= 3; ++extra) {
    SCOPED_TRACE(extra);
    base::Bytes longer = base;
    longer.resize(base.size() + extra, 0xFF);
    EXPECT_EQ(std::get<TransportFeedback>(decodeOrDie(longer).value).ackFrameSeq, std::nullopt);
  }
  base::Bytes withAck = base;
  // The bytes 0, 0, 1, 0 read as 256. No flag announces the acknowledgement; only the length after
  // the samples shows that it is there.
  withAck.insert(withAck.end(), {0, 0, 1, 0});
  EXPECT_EQ(std::get<TransportFeedback>(decodeOrDie(withAck).value).ackFrameSeq, 256u);
}

TEST(DatagramTest, EncodingFailsForValuesThatCannotTravelWhole) {
  struct Case {
    std::string name;
    Datagram datagram;
    WireError error;
  };
  // Unlike the counts above, an oversized text or packet isn't cut: encoding fails and the error
  // carries the real size, 70,000. The valid ReleaseAll before the long text doesn't lead to a
  // partial batch.
  const std::vector<Case> cases = {
      {"input text above 65,535 bytes",
       Datagram::InputBatch{1, {InputEvent::ReleaseAll{}, InputEvent::Text{std::string(70000, 'a')}}},
       WireError::tooLarge(70000)},
      {"audio packet above 65,535 bytes", AudioDatagram{{false, 0, 8, 1, 0, 0}, {base::Bytes(70000, 1)}},
       WireError::tooLarge(70000)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto bytes = c.datagram.encoded();
    ASSERT_FALSE(bytes.has_value());
    EXPECT_EQ(bytes.error(), c.error);
  }
}

TEST(DatagramTest, NackEntryFragments) {
  struct Case {
    std::string name;
    NackEntry entry;
    std::vector<int> fragments;
  };
  // Bit i of the mask stands for fragment first + 1 + i, so 10 with 0b101 gives 10, 11 and 13. For
  // 0xFFFE, bit 15 gives 65,550, which no longer fits 16 bits, hence the int in the callback. With
  // wholeFrame the mask is ignored and nothing is visited, so a caller must ask isWholeFrame as
  // well.
  const std::vector<Case> cases = {
      {"first and bits 0 and 2", {1, 10, 0b101}, {10, 11, 13}},
      {"first only", {1, 0, 0}, {0}},
      // Indices past 65,535 are passed unreduced.
      {"near the top", {1, 0xFFFE, 0x8001}, {0xFFFE, 0xFFFF, 0xFFFE + 16}},
      {"whole frame", {1, NackEntry::wholeFrame, 0xFFFF}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<int> seen;
    c.entry.forEachFragment([&](int i) { seen.push_back(i); });
    EXPECT_EQ(seen, c.fragments);
    EXPECT_EQ(c.entry.isWholeFrame(), c.entry.firstFragment == 0xFFFF);
  }
}

TEST(DatagramTest, StoredHeadersMatchTheCodec) {
  VideoFragmentHeader v{1, 2, 3, 4, VideoFlags::retransmission, 5, 6};
  uint8_t out[VideoFragmentHeader::encodedSize];
  v.store(out);
  // With an empty payload the encoder's output is the header alone, type byte included. So store
  // must write the type too and fill exactly encodedSize bytes.
  const base::Bytes viaCodec = encodeOrDie(Datagram::Video{v, {}});
  EXPECT_EQ(base::Bytes(out, out + sizeof out), viaCodec);
  EXPECT_TRUE(v.flags.contains(VideoFlags::retransmission));
  EXPECT_FALSE(v.flags.contains(VideoFlags::keyframe));
}

}  // namespace
}  // namespace halvern::viewer_protocol
