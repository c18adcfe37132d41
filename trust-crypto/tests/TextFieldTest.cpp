/*
 * Checks the rules for short text fields and the reader that takes such a field from a byte
 * stream. A text must fit a limit counted in bytes, be valid UTF-8 in normal form NFC and hold no
 * control characters. The reader first takes a two-byte big-endian count, then that many bytes. In
 * both tables a missing error means that the text must be accepted, and the field name given to
 * the call comes back in the error.
 */
#include "trust-crypto/TextField.hpp"

#include <gtest/gtest.h>

#include "trust-crypto/tests/OpenSslTool.hpp"

namespace halvern::trust_crypto {
namespace {

using base::Bytes;

using viewer_protocol::ByteReader;

TEST(TextFieldTest, CheckAppliesLimitControlAndNormalForm) {
  struct Case {
    const char* name;
    std::string text;
    std::optional<TrustFormatError> error;
  };
  // The "next line" row is U+0085, a control character that takes two bytes in UTF-8, so a search
  // for single bytes below 0x20 would miss it. The byte 0xff never occurs in valid UTF-8.
  const Case cases[] = {
      {"empty", "", std::nullopt},
      {"64 bytes", std::string(64, 'a'), std::nullopt},
      {"65 bytes", std::string(65, 'a'), TrustFormatError::tooLarge("label")},
      // 32 two-byte letters: 64 bytes; one more goes over.
      {"64 bytes of é", [] { std::string s; for (int i = 0; i < 32; ++i) s += "\xc3\xa9"; return s; }(), std::nullopt},
      {"tab", "a\tb", TrustFormatError::invalidField("label")},
      {"next line", "a\xc2\x85", TrustFormatError::invalidField("label")},
      // e followed by a combining acute accent: NFC has the precomposed é.
      {"decomposed", "e\xcc\x81", TrustFormatError::invalidField("label")},
      {"precomposed", "\xc3\xa9", std::nullopt},
      // The Angstrom sign (U+212B) normalizes to Å (U+00C5).
      {"singleton", "\xe2\x84\xab", TrustFormatError::invalidField("label")},
      {"invalid utf-8", "\xff", TrustFormatError::invalidField("label")},
      // The limit comes first, even for a text that would fail later.
      {"long and controls", std::string(65, '\t'), TrustFormatError::tooLarge("label")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto result = checkTextField(c.text, 64, "label");
    if (c.error) {
      ASSERT_FALSE(result.has_value());
      EXPECT_EQ(result.error(), *c.error);
    } else {
      // The message after << is evaluated only when the expectation fails, so error() is not
      // called on a result that holds a value.
      EXPECT_TRUE(result.has_value()) << result.error().describe();
    }
  }
}

TEST(TextFieldTest, ReadChecksCountThenText) {
  struct Case {
    const char* name;
    Bytes bytes;
    // Compared only in the rows without an error; the others leave it empty.
    std::string_view text;
    std::optional<TrustFormatError> error;
  };
  // The limit in the call below is 4 bytes. "000361" announces 3 bytes and holds one, so it is
  // truncated. The row over the limit does hold all 5 announced bytes, so only the limit can
  // refuse it.
  const Case cases[] = {
      {"text", testing::hex("0003616263"), "abc", std::nullopt},
      {"empty", testing::hex("0000"), "", std::nullopt},
      {"no count", testing::hex("00"), "", TrustFormatError::truncated()},
      {"short text", testing::hex("000361"), "", TrustFormatError::truncated()},
      {"over the limit", testing::cat({testing::hex("0005"), Bytes(5, 'a')}), "", TrustFormatError::tooLarge("model")},
      {"not utf-8", testing::hex("0001ff"), "", TrustFormatError::invalidField("model")},
      {"control", testing::hex("00010a"), "", TrustFormatError::invalidField("model")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ByteReader reader(c.bytes);
    auto result = readTextField(reader, 4, "model");
    if (c.error) {
      ASSERT_FALSE(result.has_value());
      EXPECT_EQ(result.error(), *c.error);
    } else {
      ASSERT_TRUE(result.has_value()) << result.error().describe();
      EXPECT_EQ(*result, c.text);
      // The reader must stand exactly behind the text, or the next field of a larger message would
      // be read from the wrong place.
      EXPECT_TRUE(reader.isAtEnd());
    }
  }
}

}  // namespace
}  // namespace halvern::trust_crypto
