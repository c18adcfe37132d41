/*
 * Checks hex encoding and decoding against small fixed byte strings, including text that must not
 * decode.
 */
#include "trust-crypto/Hex.hpp"

#include <gtest/gtest.h>

namespace halvern::trust_crypto {
namespace {

using base::Bytes;

TEST(HexTest, EncodesLowerCaseWithLeadingZeros) {
  EXPECT_EQ(Hex::encode(Bytes{}), "");
  EXPECT_EQ(Hex::encode(Bytes{0xAB}), "ab");
  EXPECT_EQ(Hex::encode(Bytes{0x05}), "05");
  EXPECT_EQ(Hex::encode(Bytes{0x00, 0xFF, 0x10}), "00ff10");
}

// Bad text gives nullopt for the whole input, even when it starts well: "0g" has a valid first
// digit and still fails. A "0x" prefix is refused too, since x is no hex digit.
TEST(HexTest, DecodesEitherCase) {
  struct Case {
    const char* name;
    const char* text;
    std::optional<Bytes> bytes;
  };
  const Case cases[] = {
      {"empty", "", Bytes{}},
      {"lower", "0a", Bytes{0x0A}},
      {"upper", "0A", Bytes{0x0A}},
      {"mixed", "aBcD", Bytes{0xAB, 0xCD}},
      {"odd length", "abc", std::nullopt},
      {"g", "0g", std::nullopt},
      {"space", "0 ", std::nullopt},
      {"prefix", "0x", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Hex::decode(c.text), c.bytes);
  }
}

}  // namespace
}  // namespace halvern::trust_crypto
