#pragma once

#include <memory>

#include "trust-crypto/ChainSigner.hpp"

namespace halvern::trust_crypto {

// A key held by a hardware key store that signs inside it and never
// releases the private key. This host has no such hardware; the interface
// is here so that a hardware-backed key can be added.
class HardwareSigningKey {
 public:
  virtual ~HardwareSigningKey() = default;
  [[nodiscard]] virtual const base::Bytes& publicKeyX963() const = 0;
  // The raw P-256 signature, either value of s.
  [[nodiscard]] virtual std::expected<base::Bytes, SignerError> sign(
      base::ByteView message) const = 0;
};

// A chain signer over a hardware-held key; its signatures are made low-S
// like the software signer's.
class SecureEnclaveChainSigner final : public ChainSigner {
 public:
  explicit SecureEnclaveChainSigner(std::shared_ptr<const HardwareSigningKey> privateKey)
      : privateKey_(std::move(privateKey)) {}

  // Whether this machine has a hardware key store: never, on this platform.
  [[nodiscard]] static bool isAvailable() { return false; }

  [[nodiscard]] const HardwareSigningKey& privateKey() const { return *privateKey_; }
  [[nodiscard]] const base::Bytes& publicKeyX963() const override { return privateKey_->publicKeyX963(); }
  [[nodiscard]] std::expected<base::Bytes, SignerError> sign(base::ByteView message) const override;

 private:
  std::shared_ptr<const HardwareSigningKey> privateKey_;
};

}  // namespace halvern::trust_crypto
