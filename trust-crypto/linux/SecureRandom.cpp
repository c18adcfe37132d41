/*
 * Returns the requested number of bytes from OpenSSL's generator, or ends the process when they
 * cannot be produced.
 */
#include "trust-crypto/SecureRandom.hpp"

#include <openssl/rand.h>

#include <climits>
#include <cstdlib>

namespace halvern::trust_crypto {

base::Bytes secureRandomBytes(size_t count) {
  base::Bytes out(count);
  if (count == 0) return out;
  // RAND_bytes takes an int, so a larger count is refused before the cast could change it.
  if (count > INT_MAX || RAND_bytes(out.data(), static_cast<int>(count)) != 1) std::abort();
  return out;
}

}  // namespace halvern::trust_crypto
