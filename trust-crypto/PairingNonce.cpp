/*
 * Draws pairing nonces at the one size that PairCommit::make accepts.
 */
#include "trust-crypto/PairingNonce.hpp"

#include "trust-crypto/SecureRandom.hpp"

namespace halvern::trust_crypto {

base::Bytes PairingNonce::random() { return secureRandomBytes(size); }

}  // namespace halvern::trust_crypto
