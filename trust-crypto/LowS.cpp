/*
 * Brings raw P-256 signatures to the form whose s is at most half the group order, by replacing a
 * larger s with order - s; r stays as it is.
 */
#include "trust-crypto/LowS.hpp"

#include <algorithm>

namespace halvern::trust_crypto {

bool LowS::isLow(base::ByteView signature) {
  if (signature.size() != 64) return false;
  auto s = signature.subspan(32);
  // Big-endian numbers of equal length compare as byte strings.
  return !std::lexicographical_compare(halfOrder.begin(), halfOrder.end(), s.begin(), s.end());
}

base::Bytes LowS::normalize(base::ByteView signature) {
  base::Bytes out(signature.begin(), signature.end());
  if (signature.size() != 64 || isLow(signature)) return out;
  int borrow = 0;
  for (int i = 31; i >= 0; --i) {
    // Schoolbook subtraction from the last byte up: 0x10 - 0x20 is -16, stored as 240 with a
    // borrow of 1.
    int d = static_cast<int>(order[static_cast<size_t>(i)]) - signature[32 + static_cast<size_t>(i)] - borrow;
    borrow = d < 0 ? 1 : 0;
    out[32 + static_cast<size_t>(i)] = static_cast<uint8_t>(d + (borrow << 8));
  }
  return out;
}

}  // namespace halvern::trust_crypto
