/*
 * Signs with the held P-256 key, then runs a successful signature through LowS::normalize; an
 * error passes through unchanged.
 */
#include "trust-crypto/SoftwareChainSigner.hpp"

#include "trust-crypto/LowS.hpp"

namespace halvern::trust_crypto {

std::expected<viewer_protocol::Bytes, SignerError> SoftwareChainSigner::sign(viewer_protocol::ByteView message) const {
  auto signature = privateKey_.sign(message);
  if (!signature) return signature;
  return LowS::normalize(*signature);
}

}  // namespace halvern::trust_crypto
