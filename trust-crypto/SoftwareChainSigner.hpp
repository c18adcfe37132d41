#pragma once

#include "trust-crypto/ChainSigner.hpp"
#include "trust-crypto/P256.hpp"

namespace halvern::trust_crypto {

// A chain signer over a software P-256 key. Immutable; signing keeps no state.
class SoftwareChainSigner final : public ChainSigner {
 public:
  explicit SoftwareChainSigner(P256PrivateKey privateKey) : privateKey_(std::move(privateKey)) {}

  [[nodiscard]] const P256PrivateKey& privateKey() const { return privateKey_; }
  [[nodiscard]] const base::Bytes& publicKeyX963() const override { return privateKey_.publicKeyX963(); }
  [[nodiscard]] std::expected<base::Bytes, SignerError> sign(base::ByteView message) const override;

 private:
  P256PrivateKey privateKey_;
};

}  // namespace halvern::trust_crypto
