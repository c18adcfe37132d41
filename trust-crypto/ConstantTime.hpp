#pragma once

#include "base/Bytes.hpp"

namespace halvern::trust_crypto {

// Comparison of secrets. Lengths are not secret: unequal lengths answer
// false at once. For equal lengths every byte is read and no branch depends
// on the byte values.
struct ConstantTime {
  [[nodiscard]] static bool equal(base::ByteView a, base::ByteView b);
};

}  // namespace halvern::trust_crypto
