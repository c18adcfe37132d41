/*
 * Tests Base64URL in both directions: encoding without padding, and a strict decoder that accepts
 * just one text for each byte string. Fixed tables cover the alphabet, the lengths and the unused
 * trailing bits, and a loop over growing inputs checks that encode and decode undo each other.
 */
#include "trust-crypto/Base64URL.hpp"

#include <gtest/gtest.h>

#include "trust-crypto/tests/OpenSslTool.hpp"

namespace halvern::trust_crypto {
namespace {

using base::Bytes;

using testing::hex;

TEST(Base64URLTest, EncodesWithTheUrlAlphabetAndNoPadding) {
  struct Case {
    const char* name;
    Bytes bytes;
    const char* text;
  };
  const Case cases[] = {
      {"empty", {}, ""},
      {"one byte", hex("66"), "Zg"},
      {"two bytes", hex("666f"), "Zm8"},
      {"three bytes", hex("666f6f"), "Zm9v"},
      // 0xFB 0xFF uses both replaced characters: "+/8=" becomes "-_8".
      {"url characters", hex("fbff"), "-_8"},
      {"32 bytes", Bytes(32, 0), "AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Base64URL::encode(c.bytes), c.text);
    EXPECT_EQ(Base64URL::decode(c.text), c.bytes);
  }
  // 63 of the 64 bytes fill 21 groups of four characters, and the last byte takes two more: 84 + 2
  // = 86.
  EXPECT_EQ(Base64URL::encode(Bytes(64, 0xFF)).size(), 86u);
}

TEST(Base64URLTest, DecodesOnlyCanonicalText) {
  struct Case {
    const char* name;
    std::string text;
    std::optional<Bytes> bytes;
  };
  // In "AB" the values 0 and 1 give the bits 000000 000001: one zero byte, then the leftover bits
  // 0001, so it is refused. "Ag" gives 000000 100000, which is byte 2 with leftover bits 0000.
  // Three characters leave two spare bits, and J (9, 001001) sets one of them.
  const Case cases[] = {
      {"empty", "", Bytes{}},
      {"2 characters", "AQ", hex("01")},
      {"3 characters", "AQI", hex("0102")},
      {"4 characters", "AQID", hex("010203")},
      // A length of 1 more than a multiple of 4 cannot be base64.
      {"1 character", "A", std::nullopt},
      {"5 characters", "AQIDB", std::nullopt},
      // Padding, and the standard alphabet's own characters.
      {"padded", "AQ==", std::nullopt},
      {"padded standard", "Zm8=", std::nullopt},
      {"plus", "+_8", std::nullopt},
      {"slash", "-/8", std::nullopt},
      {"space", "AQ I", std::nullopt},
      {"line break", "AQ\nI", std::nullopt},
      {"non-ascii", "AQ\xc3\xa9", std::nullopt},
      // Non-zero bits after the last byte: only A, Q, g, w may end a 2-character text.
      {"second char B", "AB", std::nullopt},
      {"second char R", "AR", std::nullopt},
      {"second char g", "Ag", hex("02")},
      {"second char w", "Aw", hex("03")},
      {"3-char trailing bits", "AQJ", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Base64URL::decode(c.text), c.bytes);
  }
}

TEST(Base64URLTest, EveryAcceptedTextRoundTrips) {
  Bytes bytes;
  // Lengths 0 to 69 pass repeatedly through the three remainders modulo 3, so each kind of final
  // group is covered.
  for (int n = 0; n < 70; ++n) {
    const std::string text = Base64URL::encode(bytes);
    SCOPED_TRACE(text);
    auto back = Base64URL::decode(text);
    ASSERT_TRUE(back.has_value());
    EXPECT_EQ(*back, bytes);
    EXPECT_EQ(Base64URL::encode(*back), text);
    // The cast keeps the low eight bits, so the values wrap: n = 7 gives 270, stored as 14.
    bytes.push_back(static_cast<uint8_t>(n * 37 + 11));
  }
}

TEST(Base64URLTest, ForeignCharacters) {
  struct Case {
    const char* name;
    const char* text;
    bool foreign;
  };
  // The "nul" row holds a C string that ends at its first character, so the function sees empty
  // text and false is right.
  const Case cases[] = {
      {"empty", "", false},           {"alphabet", "AZaz09-_", false}, {"plus", "a+b", true},
      {"slash", "a/b", true},          {"equals", "ab==", true},        {"space", "a b", true},
      {"newline", "ab\n", true},       {"accented", "caf\xc3\xa9", true}, {"nul", "\0", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Base64URL::containsForeignCharacter(c.text), c.foreign);
  }
  // The explicit length keeps the NUL inside the view, where it does count as foreign.
  EXPECT_TRUE(Base64URL::containsForeignCharacter(std::string_view("a\0b", 3)));
}

}  // namespace
}  // namespace halvern::trust_crypto
