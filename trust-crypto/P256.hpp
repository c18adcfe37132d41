#pragma once

#include <expected>
#include <memory>
#include <optional>

#include "base/Bytes.hpp"
#include "trust-crypto/SignerError.hpp"

namespace halvern::trust_crypto {

using base::Bytes;
using base::ByteView;

namespace detail {
struct P256Key;  // the platform key, defined in linux/P256.cpp
}

// ECDSA over P-256 with SHA-256 of the whole message. Signatures travel raw:
// r then s, 32 big-endian bytes each.
class P256PublicKey {
 public:
  static constexpr size_t x963Size = 65;
  static constexpr size_t signatureSize = 64;

  // The uncompressed X9.63 form (0x04, X, Y); no value unless it is a point
  // on the curve (P-256 has cofactor 1, so that point is in the group).
  [[nodiscard]] static std::optional<P256PublicKey> fromX963(ByteView x963);

  [[nodiscard]] const Bytes& x963() const { return x963_; }
  // Whether the raw signature is valid for the message. Both values of s
  // are accepted; the low-S rule is the record format's own.
  [[nodiscard]] bool verify(ByteView message, ByteView rawSignature) const;

 private:
  P256PublicKey(Bytes x963, std::shared_ptr<const detail::P256Key> key);
  Bytes x963_;
  std::shared_ptr<const detail::P256Key> key_;
};

// A software P-256 private key. Immutable; copies share the key, which is
// wiped when the last copy goes.
class P256PrivateKey {
 public:
  [[nodiscard]] static std::expected<P256PrivateKey, SignerError> generate();
  // The 32-byte big-endian private scalar (1 ≤ d < n).
  [[nodiscard]] static std::expected<P256PrivateKey, SignerError> fromRaw(ByteView scalar);

  [[nodiscard]] const Bytes& publicKeyX963() const { return publicKeyX963_; }
  // The raw signature of SHA-256 of the message, with whichever s the
  // platform produced.
  [[nodiscard]] std::expected<Bytes, SignerError> sign(ByteView message) const;

 private:
  P256PrivateKey(Bytes publicKeyX963, std::shared_ptr<const detail::P256Key> key);
  Bytes publicKeyX963_;
  std::shared_ptr<const detail::P256Key> key_;
};

// Conversions between the raw form and DER (an ASN.1 SEQUENCE of two
// INTEGERs), as other tools write ECDSA signatures. No value for input that
// is not exactly one such form.
[[nodiscard]] std::optional<Bytes> p256SignatureToDer(ByteView rawSignature);
[[nodiscard]] std::optional<Bytes> p256SignatureFromDer(ByteView der);

}  // namespace halvern::trust_crypto
