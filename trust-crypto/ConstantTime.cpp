#include "trust-crypto/ConstantTime.hpp"

#include <openssl/crypto.h>

namespace halvern::trust_crypto {

bool ConstantTime::equal(base::ByteView a, base::ByteView b) {
  if (a.size() != b.size()) return false;
  if (a.empty()) return true;
  // CRYPTO_memcmp folds the XOR of every pair into one accumulator.
  return CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

}  // namespace halvern::trust_crypto
