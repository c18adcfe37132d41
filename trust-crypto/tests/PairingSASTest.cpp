/*
 * Checks the six-digit pairing code: how it follows from a transcript, how it is split for
 * display, and which typed texts count as the same code. A helper repeats the derivation, two
 * chained SHA-256 digests reduced to six decimal digits, and is compared with the library over 200
 * transcripts. Display and matching work on plain text and use tables of cases.
 */
#include "trust-crypto/PairingSAS.hpp"

#include <gtest/gtest.h>

#include "trust-crypto/Sha256.hpp"
#include "trust-crypto/tests/OpenSslTool.hpp"

namespace halvern::trust_crypto {
namespace {

using base::Bytes;

// The code by its definition, computed again here from the digests.
std::string expectedCode(const Bytes& transcript) {
  const Sha256Digest d1 = sha256(transcript);
  const Bytes input = testing::cat({testing::ascii(PairingSAS::domain), Bytes{0}, Bytes(d1.begin(), d1.end())});
  const Sha256Digest d2 = sha256(input);
  uint64_t v = 0;
  // Reads the first 8 digest bytes as a big-endian number: after bytes 01 and 02, v is 0x0102. The
  // other 24 bytes are not used.
  for (int i = 0; i < 8; ++i) v = v << 8 | d2[static_cast<size_t>(i)];
  char out[8];
  // The remainder is at most 999999, so six digits and the final NUL fit in 8 bytes. The padding
  // turns 42 into "000042".
  std::snprintf(out, sizeof out, "%06llu", static_cast<unsigned long long>(v % 1000000));
  return out;
}

TEST(PairingSASTest, CodeIsSixDigitsWithLeadingZeros) {
  bool sawLeadingZero = false;
  // About one code in ten starts with 0, so 200 codes without one would have a chance of roughly
  // 0.9^200, below one in a billion. The transcripts are fixed, so the outcome does not vary
  // between runs.
  for (int i = 0; i < 200; ++i) {
    const Bytes transcript = testing::ascii("transcript " + std::to_string(i));
    const std::string code = PairingSAS::code(transcript);
    SCOPED_TRACE(code);
    ASSERT_EQ(code.size(), 6u);
    EXPECT_EQ(code, expectedCode(transcript));
    sawLeadingZero = sawLeadingZero || code[0] == '0';
  }
  EXPECT_TRUE(sawLeadingZero) << "200 codes without a leading zero";
  EXPECT_NE(PairingSAS::code(testing::ascii("a")), PairingSAS::code(testing::ascii("b")));
}

TEST(PairingSASTest, DisplaySplitsSixCharacters) {
  struct Case {
    const char* name;
    const char* text;
    const char* shown;
  };
  // Only a text of exactly six characters is split; other lengths come back unchanged.
  const Case cases[] = {
      {"six digits", "123456", "123 456"},
      {"leading zeros", "000042", "000 042"},
      {"five", "12345", "12345"},
      {"seven", "1234567", "1234567"},
      {"empty", "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(PairingSAS::display(c.text), c.shown);
  }
}

TEST(PairingSASTest, MatchesTypedCodes) {
  struct Case {
    const char* name;
    const char* typed;
    const char* expected;
    bool matches;
  };
  // The two sides follow different rules. Spaces are dropped from the typed text, but the expected
  // code must already be six ASCII digits, so "04291" against itself is refused although both are
  // equal.
  const Case cases[] = {
      {"exact", "042917", "042917", true},
      {"grouped", "042 917", "042917", true},
      {"spaces everywhere", " 0 4 2 9 1 7 ", "042917", true},
      {"other code", "042918", "042917", false},
      {"hyphen", "042-917", "042917", false},
      {"tab", "042\t917", "042917", false},
      {"full-width digits", "\xef\xbc\x90\xef\xbc\x94\xef\xbc\x92\xef\xbc\x99\xef\xbc\x91\xef\xbc\x97", "042917", false},
      {"five digits", "04291", "04291", false},
      {"expected not digits", "abcdef", "abcdef", false},
      {"expected with space", "042 917", "042 917", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(PairingSAS::matches(c.typed, c.expected), c.matches);
  }
}

}  // namespace
}  // namespace halvern::trust_crypto
