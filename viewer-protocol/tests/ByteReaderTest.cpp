/*
 * Checks how the reader moves through a byte buffer and where it stands after a failure. A single
 * fixed-width read that runs short leaves the position alone, while a read built from several
 * steps keeps the steps that succeeded. Callers therefore can't assume that every failed read can
 * be retried from the same place. The remaining tests cover byte order, raw slices and the UTF-8
 * check on strings.
 */
#include "viewer-protocol/ByteReader.hpp"

#include <gtest/gtest.h>

namespace halvern::viewer_protocol {
namespace {

TEST(ByteReaderTest, FailedReadConsumesNothing) {
  const base::Bytes data{0x00, 0x01, 0x02};
  ByteReader r(data);
  EXPECT_EQ(r.u16(), 1);
  EXPECT_FALSE(r.isAtEnd());
  EXPECT_EQ(r.remaining(), 1);
  // One byte is left and two are needed; the byte stays unread, so the u8 below still gets 2.
  EXPECT_EQ(r.u16(), std::unexpected(WireError::truncated()));
  EXPECT_EQ(r.u8(), 2);
  EXPECT_TRUE(r.isAtEnd());
  EXPECT_EQ(r.u8(), std::unexpected(WireError::truncated()));
}

TEST(ByteReaderTest, CompositeReadsKeepWhatTheirStepsConsumed) {
  // u64 whose low half runs short: 4 bytes consumed.
  const base::Bytes six{1, 2, 3, 4, 5, 6};
  ByteReader a(six);
  EXPECT_EQ(a.u64(), std::unexpected(WireError::truncated()));
  EXPECT_EQ(a.offset(), 4);

  // bool with a bad value: one byte consumed.
  const base::Bytes two{0x02, 0x01};
  ByteReader b(two);
  EXPECT_EQ(b.boolean(), std::unexpected(WireError::invalidValue("bool 2")));
  EXPECT_EQ(b.offset(), 1);
  EXPECT_EQ(b.boolean(), true);

  // bytes16 whose body is short: the length is consumed.
  const base::Bytes shortBody{0x00, 0x05, 0xAA};
  ByteReader c(shortBody);
  EXPECT_EQ(c.bytes16(), std::unexpected(WireError::truncated()));
  EXPECT_EQ(c.offset(), 2);
}

TEST(ByteReaderTest, ReadsEveryWidthBigEndian) {
  // The 18 bytes split into 2 + 4 + 4 + 8, and 3F 80 00 00 is 1.0 as an IEEE 754 single.
  const base::Bytes data{0x12, 0x34, 0xFF, 0xFF, 0xFF, 0xFF, 0x3F, 0x80, 0x00, 0x00, 1, 2, 3, 4, 5, 6, 7, 8};
  ByteReader r(data);
  EXPECT_EQ(r.u16(), 0x1234);
  EXPECT_EQ(r.i32(), -1);
  EXPECT_EQ(r.f32(), 1.0f);
  EXPECT_EQ(r.u64(), 0x0102030405060708u);
  EXPECT_TRUE(r.isAtEnd());
}

TEST(ByteReaderTest, TakeAndRest) {
  const base::Bytes data{1, 2, 3};
  ByteReader r(data);
  EXPECT_EQ(r.take(0), base::Bytes{});
  // A negative count fails like one past the end, and neither moves the reader: take(2) still
  // starts at the first byte.
  EXPECT_EQ(r.take(-1), std::unexpected(WireError::truncated()));
  EXPECT_EQ(r.take(4), std::unexpected(WireError::truncated()));
  EXPECT_EQ(r.take(2), (base::Bytes{1, 2}));
  EXPECT_EQ(r.rest(), base::Bytes{3});
  EXPECT_TRUE(r.isAtEnd());
  EXPECT_EQ(r.rest(), base::Bytes{});
  EXPECT_EQ(r.take(0), base::Bytes{});
}

TEST(ByteReaderTest, String16RefusesMalformedUtf8) {
  struct Case {
    const char* name;
    base::Bytes input;
    WireResult<std::string> expected;
  };
  // The first two bytes of each input are the length. C3 needs a continuation byte, which 28 is
  // not; C0 AF spells "/" in two bytes instead of one; ED A0 80 would be U+D800, and F4 90 80 80
  // would be U+110000.
  const Case cases[] = {
      {"invalid pair", {0x00, 0x02, 0xC3, 0x28}, std::unexpected(WireError::invalidValue("utf8"))},
      {"overlong slash", {0x00, 0x02, 0xC0, 0xAF}, std::unexpected(WireError::invalidValue("utf8"))},
      {"surrogate", {0x00, 0x03, 0xED, 0xA0, 0x80}, std::unexpected(WireError::invalidValue("utf8"))},
      {"above U+10FFFF", {0x00, 0x04, 0xF4, 0x90, 0x80, 0x80}, std::unexpected(WireError::invalidValue("utf8"))},
      {"valid", {0x00, 0x03, 'a', 0xC3, 0xA9}, std::string("a\xC3\xA9")},
      {"empty", {0x00, 0x00}, std::string()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ByteReader r(c.input);
    EXPECT_EQ(r.string16(), c.expected);
  }
}

}  // namespace
}  // namespace halvern::viewer_protocol
