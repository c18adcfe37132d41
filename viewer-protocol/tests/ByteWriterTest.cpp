/*
 * Checks the bytes the writer appends: big-endian numbers, one-byte booleans, and byte strings or
 * text behind a 16-bit length. A length above 65535 is refused before anything is appended, so the
 * writer stays usable after the error. The capacity given at construction is only a hint and
 * doesn't bound the output.
 */
#include "viewer-protocol/ByteWriter.hpp"

#include <gtest/gtest.h>

namespace halvern::viewer_protocol {
namespace {

TEST(ByteWriterTest, IntegersAndFloatsAreBigEndian) {
  struct Case {
    const char* name;
    // A plain function pointer is enough because the lambdas in the table capture nothing.
    void (*write)(ByteWriter&);
    base::Bytes expected;
  };
  const Case cases[] = {
      {"u8", [](ByteWriter& w) { w.u8(0xAB); }, {0xAB}},
      {"u16", [](ByteWriter& w) { w.u16(0x1234); }, {0x12, 0x34}},
      {"u32 one", [](ByteWriter& w) { w.u32(1); }, {0, 0, 0, 1}},
      {"u64", [](ByteWriter& w) { w.u64(0x0102030405060708); }, {1, 2, 3, 4, 5, 6, 7, 8}},
      {"i32 minus one", [](ByteWriter& w) { w.i32(-1); }, {0xFF, 0xFF, 0xFF, 0xFF}},
      {"f32 one", [](ByteWriter& w) { w.f32(1.0f); }, {0x3F, 0x80, 0x00, 0x00}},
      {"bools", [](ByteWriter& w) { w.boolean(true), w.boolean(false); }, {1, 0}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ByteWriter w(16);
    c.write(w);
    EXPECT_EQ(w.bytes(), c.expected);
  }
}

TEST(ByteWriterTest, LengthPrefixedBoundAt65535Bytes) {
  ByteWriter w;
  ASSERT_TRUE(w.bytes16(base::Bytes(65'535, 7)));
  // Two length bytes plus 65535 content bytes.
  EXPECT_EQ(w.size(), 65'537u);
  EXPECT_EQ(w.bytes()[0], 0xFF);
  EXPECT_EQ(w.bytes()[1], 0xFF);

  ByteWriter big;
  // Written first so that the refused call has earlier content it could damage.
  big.u8(9);
  auto r = big.bytes16(base::Bytes(65'536, 7));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), WireError::tooLarge(65'536));
  EXPECT_EQ(big.bytes(), base::Bytes{9});  // unchanged
}

TEST(ByteWriterTest, String16CountsUtf8BytesNotCharacters) {
  std::string text;
  // 30000 characters would fit a 16-bit length, but their 90000 bytes do not.
  for (int i = 0; i < 30'000; ++i) text += "\xE2\x82\xAC";  // U+20AC, three bytes
  ByteWriter w;
  auto r = w.string16(text);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), WireError::tooLarge(90'000));
  EXPECT_EQ(w.size(), 0u);

  ASSERT_TRUE(w.string16("\xE2\x82\xAC"));
  EXPECT_EQ(w.bytes(), (base::Bytes{0, 3, 0xE2, 0x82, 0xAC}));
}

TEST(ByteWriterTest, NegativeCapacityReservesNothingAndNeverLimits) {
  ByteWriter w(-5);
  for (int i = 0; i < 100; ++i) w.u8(static_cast<uint8_t>(i));
  EXPECT_EQ(w.size(), 100u);
  // The copy has its own buffer: the byte added to it must not show up in w.
  ByteWriter copy = w;
  copy.u8(1);
  EXPECT_EQ(w.size(), 100u);
  EXPECT_EQ(copy.size(), 101u);
}

}  // namespace
}  // namespace halvern::viewer_protocol
