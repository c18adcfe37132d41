/*
 * Checks which UTF-8 texts count as holding a control character. The cases sit on both sides of
 * the range limits and include invisible characters that are not controls.
 */
#include "trust-crypto/ControlCharacter.hpp"

#include <gtest/gtest.h>

#include <string>

namespace halvern::trust_crypto {
namespace {

TEST(ControlCharacterTest, FindsOnlyGeneralCategoryControl) {
  struct Case {
    const char* name;
    std::string text;
    bool control;
  };
  // C2 80 to C2 9F encode U+0080 to U+009F, so C2 A0 is the first value past the range.
  const Case cases[] = {
      {"empty", "", false},
      {"tab", "a\tb", true},
      {"line feed", "a\n", true},
      {"nul", std::string("a\0b", 3), true},
      {"delete", "\x7f", true},
      {"U+0080", "\xc2\x80", true},
      {"U+0085 next line", "x\xc2\x85y", true},
      {"U+009F", "\xc2\x9f", true},
      {"U+00A0 no-break space", "\xc2\xa0", false},
      {"accented letters", "\xc3\xa9\xc3\xa8\xc3\xbc", false},
      {"U+200B zero width space", "\xe2\x80\x8b", false},
      {"U+2028 line separator", "\xe2\x80\xa8", false},
      {"private use", "\xee\x80\x80", false},
      {"emoji", "\xf0\x9f\x98\x80", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(containsControlCharacter(c.text), c.control);
  }
}

}  // namespace
}  // namespace halvern::trust_crypto
