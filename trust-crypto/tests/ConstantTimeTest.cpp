/*
 * Checks the results of the byte comparison, not its timing. Unequal lengths compare as different,
 * and two empty strings as equal.
 */
#include "trust-crypto/ConstantTime.hpp"

#include <gtest/gtest.h>

namespace halvern::trust_crypto {
namespace {

using base::Bytes;

TEST(ConstantTimeTest, ComparesWholeStrings) {
  Bytes a(64, 0x42);
  Bytes lastDiffers = a;
  // One flipped bit at either end catches a comparison that skips the first or last byte.
  lastDiffers[63] ^= 0x01;
  Bytes firstDiffers = a;
  firstDiffers[0] ^= 0x80;
  struct Case {
    const char* name;
    Bytes left;
    Bytes right;
    bool equal;
  };
  const Case cases[] = {
      {"both empty", {}, {}, true},
      {"different lengths", {0x01}, {0x01, 0x02}, false},
      {"equal 64 bytes", a, a, true},
      {"last byte differs", a, lastDiffers, false},
      {"first byte differs", a, firstDiffers, false},
      {"empty and one", {}, {0x00}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(ConstantTime::equal(c.left, c.right), c.equal);
  }
}

}  // namespace
}  // namespace halvern::trust_crypto
