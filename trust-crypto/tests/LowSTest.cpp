/*
 * Checks the rule that a P-256 signature carries the smaller of its two possible s values, s or n
 * − s. One test probes the check and the rewrite around n/2; the other ties the two constants to
 * each other and, where openssl runs, to the curve parameters that it writes.
 */
#include "trust-crypto/LowS.hpp"

#include <gtest/gtest.h>

#include "trust-crypto/tests/ChainFixtures.hpp"
#include "trust-crypto/tests/OpenSslTool.hpp"

namespace halvern::trust_crypto {
namespace {

using testing::cat;
using base::Bytes;

TEST(LowSTest, BoundaryAtHalfTheOrder) {
  const Bytes r(32, 0x11);
  const Bytes half(LowS::halfOrder.begin(), LowS::halfOrder.end());
  Bytes halfPlusOne = half;
  // The half ends in 0xA8, so changing the last byte by one needs no carry or borrow.
  halfPlusOne[31] += 1;
  Bytes halfMinusOne = half;
  halfMinusOne[31] -= 1;
  struct Case {
    const char* name;
    Bytes signature;
    bool low;
  };
  const Case cases[] = {
      {"s = n/2", cat({r, half}), true},
      {"s = n/2 - 1", cat({r, halfMinusOne}), true},
      {"s = n/2 + 1", cat({r, halfPlusOne}), false},
      {"s = 1", cat({r, Bytes(31, 0), Bytes{1}}), true},
      {"s = n - 1", cat({r, Bytes(LowS::order.begin(), LowS::order.end() - 1), Bytes{0x50}}), false},
      {"63 bytes", Bytes(63, 0), false},
      {"65 bytes", Bytes(65, 0), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(LowS::isLow(c.signature), c.low);
    const Bytes normalized = LowS::normalize(c.signature);
    // Low signatures and wrong lengths come back untouched. A high s is replaced by n − s with r
    // kept: s = n − 1 becomes 1.
    if (c.low || c.signature.size() != 64) {
      EXPECT_EQ(normalized, c.signature);
    } else {
      EXPECT_TRUE(LowS::isLow(normalized));
      EXPECT_EQ(Bytes(normalized.begin(), normalized.begin() + 32), r);
      EXPECT_EQ(testing::otherS(normalized), c.signature);
    }
  }
  // n/2 + 1 maps to n − (n/2 + 1) = n/2 (n is odd).
  EXPECT_EQ(LowS::normalize(cat({r, halfPlusOne})), cat({r, half}));
}

TEST(LowSTest, HalfOrderIsTheOrderShiftedRight) {
  // ⌊n/2⌋ · 2 + 1 = n, checked byte by byte with carries.
  Bytes doubled(32, 0);
  // The starting carry is the + 1 of the formula. The last byte gives 0xA8 · 2 + 1 = 0x151, so
  // 0x51 is stored and 1 carried.
  int carry = 1;
  for (int i = 31; i >= 0; --i) {
    const int v = LowS::halfOrder[static_cast<size_t>(i)] * 2 + carry;
    doubled[static_cast<size_t>(i)] = static_cast<uint8_t>(v & 0xFF);
    carry = v >> 8;
  }
  EXPECT_EQ(carry, 0);
  EXPECT_EQ(doubled, Bytes(LowS::order.begin(), LowS::order.end()));
  if (!testing::haveOpenSsl()) GTEST_SKIP() << "no openssl command";
  // The order as the openssl command prints the curve's parameters.
  testing::TempDir dir;
  // Without explicit parameters the output would hold only the curve's identifier, and the order
  // could not be found in it.
  ASSERT_EQ(testing::run("openssl ecparam -name prime256v1 -param_enc explicit -outform DER -out " + dir.file("p")), 0);
  const Bytes params = testing::readFile(dir.file("p"));
  const Bytes order(LowS::order.begin(), LowS::order.end());
  EXPECT_NE(std::search(params.begin(), params.end(), order.begin(), order.end()), params.end());
}

}  // namespace
}  // namespace halvern::trust_crypto
