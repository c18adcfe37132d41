/*
 * Signs through the hardware key and then lowers s, since that key may return either value;
 * signing errors pass through unchanged.
 */
#include "trust-crypto/SecureEnclaveChainSigner.hpp"

#include "trust-crypto/LowS.hpp"

namespace halvern::trust_crypto {

std::expected<base::Bytes, SignerError> SecureEnclaveChainSigner::sign(
    base::ByteView message) const {
  auto signature = privateKey_->sign(message);
  if (!signature) return signature;
  return LowS::normalize(*signature);
}

}  // namespace halvern::trust_crypto
