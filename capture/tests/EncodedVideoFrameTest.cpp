/*
 * The tests pin the byte layout of an encoded video frame, its limits, and how encode() treats a
 * buffer supplied by the caller. Most of them build a frame, encode it, decode the bytes and
 * compare the result with the start; malformed records are written out by hand and go to decode()
 * alone. Expected errors are compared by value, including the field name or size they carry, so a
 * changed text or order of checks fails here.
 */
#include "capture/EncodedVideoFrame.hpp"

#include <gtest/gtest.h>

namespace halvern::capture {
namespace {

using base::Bytes;
using viewer_protocol::WireError;

// Leaves the token and the recovery flag at their defaults. Neither is encoded, so a frame that
// set them would not compare equal after a round trip.
EncodedVideoFrame frameWith(VideoCodec codec, bool key, bool chroma444, std::vector<Bytes> sets, Bytes nal,
                            uint64_t micros) {
  EncodedVideoFrame frame;
  frame.codec = codec;
  frame.isKeyframe = key;
  frame.chroma444 = chroma444;
  frame.parameterSets = std::move(sets);
  frame.nalUnits = std::move(nal);
  frame.presentationMicros = micros;
  return frame;
}

TEST(EncodedVideoFrameTest, WritesTheBinaryForm) {
  struct Case {
    const char* name;
    EncodedVideoFrame frame;
    Bytes expected;
  };
  // Byte 0 is the version, byte 1 the codec (1 for hevc, 2 for h264), byte 2 the flags, bytes 3 to
  // 10 the time with the high byte first, and byte 11 the number of sets. Each set follows a
  // 16-bit length, and the rest is NAL data. A 4:4:4 key frame has flags 1 + 2 = 0x03.
  const Case cases[] = {
      // A non-key frame without sets: 12 header bytes, then the NAL data.
      {"h264 4:2:0 non-key, 5 bytes",
       frameWith(VideoCodec::h264, false, false, {}, {1, 2, 3, 4, 5}, 0x0102030405060708),
       {0x01, 0x02, 0x00, 1, 2, 3, 4, 5, 6, 7, 8, 0x00, 1, 2, 3, 4, 5}},
      {"hevc 4:4:4 key with two sets",
       frameWith(VideoCodec::hevc, true, true, {{0xAA}, {0xBB, 0xCC}}, {9}, 1),
       {0x01, 0x01, 0x03, 0, 0, 0, 0, 0, 0, 0, 1, 0x02, 0x00, 0x01, 0xAA, 0x00, 0x02, 0xBB, 0xCC, 9}},
      {"empty nal units", frameWith(VideoCodec::hevc, false, true, {}, {}, 0),
       {0x01, 0x01, 0x02, 0, 0, 0, 0, 0, 0, 0, 0, 0x00}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto bytes = c.frame.encoded();
    ASSERT_TRUE(bytes.has_value());
    EXPECT_EQ(*bytes, c.expected);
    auto back = EncodedVideoFrame::decode(*bytes);
    ASSERT_TRUE(back.has_value());
    EXPECT_EQ(*back, c.frame);
  }
}

TEST(EncodedVideoFrameTest, ReadsFlagsAndRejectsMalformedRecords) {
  struct Case {
    const char* name;
    Bytes record;
    // Without a value the record must decode, and the two flags below are then compared.
    std::optional<WireError> error;
    bool key = false;
    bool chroma444 = false;
  };
  // 0xFD has bit 0 set and bit 1 clear, hence a key frame that is not 4:4:4. The one-byte record
  // {0} reports a bad version, not truncation, so the version is checked before the header's
  // length. Eleven bytes lack just the set count.
  const Case cases[] = {
      // Bits other than 0 and 1 are ignored.
      {"flags 0xFD", {1, 2, 0xFD, 0, 0, 0, 0, 0, 0, 0, 0, 0}, std::nullopt, true, false},
      {"flags 0x02", {1, 1, 0x02, 0, 0, 0, 0, 0, 0, 0, 0, 0}, std::nullopt, false, true},
      {"version 2", {2, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, WireError::invalidValue("video frame version")},
      {"version 0", {0}, WireError::invalidValue("video frame version")},
      {"codec 0", {1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, WireError::invalidValue("codec")},
      {"codec 3", {1, 3, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, WireError::invalidValue("codec")},
      // Nine sets are refused even though the bytes would be there.
      {"count 9",
       {1, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 9, 0, 1, 1, 0, 1, 1, 0, 1, 1, 0, 1, 1, 0, 1, 1, 0, 1, 1, 0, 1, 1, 0, 1, 1, 0, 1, 1},
       WireError::invalidValue("parameter set count")},
      {"empty", {}, WireError::truncated()},
      {"11 bytes", {1, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0}, WireError::truncated()},
      {"time cut short", {1, 1, 0, 0, 0, 0, 0, 0}, WireError::truncated()},
      {"set length overruns", {1, 1, 1, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 5, 1, 2}, WireError::truncated()},
      {"set length cut", {1, 1, 1, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0}, WireError::truncated()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto frame = EncodedVideoFrame::decode(c.record);
    if (c.error) {
      ASSERT_FALSE(frame.has_value());
      EXPECT_EQ(frame.error(), *c.error);
    } else {
      ASSERT_TRUE(frame.has_value());
      EXPECT_EQ(frame->isKeyframe, c.key);
      EXPECT_EQ(frame->chroma444, c.chroma444);
      // These records end with the header, which is valid: NAL data may be empty.
      EXPECT_TRUE(frame->nalUnits.empty());
      EXPECT_FALSE(frame->ltrToken.has_value());
      EXPECT_FALSE(frame->isRecoveryPoint);
    }
  }
}

TEST(EncodedVideoFrameTest, LimitsParameterSets) {
  const Bytes set{0x42};
  // Eight sets pass both ways.
  EncodedVideoFrame eight = frameWith(VideoCodec::hevc, true, false, std::vector<Bytes>(8, set), {7}, 5);
  auto bytes = eight.encoded();
  ASSERT_TRUE(bytes.has_value());
  // 12 header bytes, eight sets of 2 length bytes and 1 data byte, and 1 NAL byte make 37.
  EXPECT_EQ(bytes->size(), 12u + 8 * 3 + 1);
  auto back = EncodedVideoFrame::decode(*bytes);
  ASSERT_TRUE(back.has_value());
  EXPECT_EQ(back->parameterSets.size(), 8u);

  // Nine sets: tooLarge with the count, nothing written.
  EncodedVideoFrame nine = frameWith(VideoCodec::hevc, true, false, std::vector<Bytes>(9, set), {7}, 5);
  // The fill value makes a partial write visible. A refused frame must leave both size and
  // contents of the buffer alone.
  Bytes buffer(4, 0xEE);
  auto written = nine.encode(buffer);
  ASSERT_FALSE(written.has_value());
  EXPECT_EQ(written.error(), WireError::tooLarge(9));
  EXPECT_EQ(buffer, Bytes(4, 0xEE));

  // A set longer than a 16-bit length can say.
  EncodedVideoFrame big = frameWith(VideoCodec::h264, true, false, {Bytes(65536, 1)}, {}, 0);
  ASSERT_FALSE(big.encoded().has_value());
  // 65,536 is one more than a 16-bit length can hold; 65,535 still passes.
  EXPECT_EQ(big.encoded().error(), WireError::tooLarge(65536));
  EncodedVideoFrame largest = frameWith(VideoCodec::h264, true, false, {Bytes(65535, 1)}, {}, 0);
  EXPECT_TRUE(largest.encoded().has_value());
}

TEST(EncodedVideoFrameTest, ReusesOrGrowsTheCallersBuffer) {
  struct Case {
    const char* name;
    size_t recordSize;
    size_t bufferSize;
    size_t expectedBufferSize;
  };
  // A buffer that is too small grows to the larger of the record and 1.5 times its old size. From
  // 100 bytes, a record of 120 gives 150, and a record of 200 gives 200.
  const Case cases[] = {
      {"fits: size kept", 40, 100, 100},
      {"much larger: exactly the record", 200, 100, 200},
      {"a little larger: 1.5 times the old size", 120, 100, 150},
      {"empty buffer", 12, 0, 12},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The header takes 12 bytes when there are no sets, so the payload fills the remainder. A
    // recordSize below 12 would wrap around.
    EncodedVideoFrame frame = frameWith(VideoCodec::h264, false, false, {}, Bytes(c.recordSize - 12, 0x5A), 77);
    Bytes buffer(c.bufferSize, 0xEE);
    auto size = frame.encode(buffer);
    ASSERT_TRUE(size.has_value());
    EXPECT_EQ(*size, c.recordSize);
    EXPECT_EQ(buffer.size(), c.expectedBufferSize);
    // NAL data has no length of its own and runs to the end of the input. Decoding the whole
    // buffer would take the bytes past the record as picture data.
    auto back = EncodedVideoFrame::decode(base::ByteView(buffer).first(*size));
    ASSERT_TRUE(back.has_value());
    EXPECT_EQ(*back, frame);
    // A grown buffer is zero past the record.
    if (c.expectedBufferSize > c.bufferSize && c.expectedBufferSize > c.recordSize) {
      // Reached just by the 1.5 times case, where bytes 120 to 149 lie past the record.
      EXPECT_EQ(buffer.back(), 0);
    }
  }
}

TEST(EncodedVideoFrameTest, TokenAndRecoveryFlagDoNotTravel) {
  EncodedVideoFrame frame = frameWith(VideoCodec::hevc, false, false, {}, {1, 2}, 3);
  frame.ltrToken = 17;
  frame.isRecoveryPoint = true;
  auto back = EncodedVideoFrame::decode(*frame.encoded());
  ASSERT_TRUE(back.has_value());
  // Equality includes the token and the flag, so the frames differ until both are cleared below.
  EXPECT_NE(*back, frame);
  EXPECT_FALSE(back->ltrToken.has_value());
  EXPECT_FALSE(back->isRecoveryPoint);
  frame.ltrToken.reset();
  frame.isRecoveryPoint = false;
  EXPECT_EQ(*back, frame);
}

}  // namespace
}  // namespace halvern::capture
