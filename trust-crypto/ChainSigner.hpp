#pragma once

#include <expected>

#include "base/Bytes.hpp"
#include "trust-crypto/SignerError.hpp"

namespace halvern::trust_crypto {

// The one way chain records and account links reach a device's P-256
// identity key, wherever the key lives.
class ChainSigner {
 public:
  virtual ~ChainSigner() = default;

  // The public key in X9.63 form (65 bytes, 0x04, X, Y).
  [[nodiscard]] virtual const base::Bytes& publicKeyX963() const = 0;
  // The raw (r then s), low-S signature of SHA-256 over the whole message;
  // the platform's failure is passed on unchanged.
  [[nodiscard]] virtual std::expected<base::Bytes, SignerError> sign(
      base::ByteView message) const = 0;
};

}  // namespace halvern::trust_crypto
