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
struct Ed25519Key;  // the platform key, defined in linux/Ed25519.cpp
}

// An Ed25519 public key that the platform accepts: 32 raw bytes that encode
// a point on the curve, canonically, of the prime-order subgroup (small-order
// and non-canonical encodings are refused). Immutable; copies share the key.
class Ed25519PublicKey {
 public:
  static constexpr size_t size = 32;
  static constexpr size_t signatureSize = 64;

  // No value unless the bytes are a usable public key.
  [[nodiscard]] static std::optional<Ed25519PublicKey> fromRaw(ByteView raw);
  // Whether fromRaw would accept the bytes.
  [[nodiscard]] static bool isValid(ByteView raw);

  [[nodiscard]] const Bytes& raw() const { return raw_; }
  // Whether the signature (64 bytes) is valid for the message (RFC 8032,
  // pure Ed25519); any other signature length is simply not valid.
  [[nodiscard]] bool verify(ByteView message, ByteView signature) const;

 private:
  Ed25519PublicKey(Bytes raw, std::shared_ptr<const detail::Ed25519Key> key);
  Bytes raw_;
  std::shared_ptr<const detail::Ed25519Key> key_;
};

// One-shot form: false also when the public key is not usable.
[[nodiscard]] bool ed25519Verify(ByteView publicKey, ByteView message, ByteView signature);

// An Ed25519 private key held by the platform. Immutable; copies share the
// key, which is wiped when the last copy goes.
class Ed25519PrivateKey {
 public:
  [[nodiscard]] static std::expected<Ed25519PrivateKey, SignerError> generate();
  // The 32-byte private seed of RFC 8032.
  [[nodiscard]] static std::expected<Ed25519PrivateKey, SignerError> fromSeed(ByteView seed);

  // The 32 raw bytes of the public key.
  [[nodiscard]] const Bytes& publicKey() const { return publicKey_; }
  // The 64-byte signature of the message.
  [[nodiscard]] std::expected<Bytes, SignerError> sign(ByteView message) const;

 private:
  Ed25519PrivateKey(Bytes publicKey, std::shared_ptr<const detail::Ed25519Key> key);
  Bytes publicKey_;
  std::shared_ptr<const detail::Ed25519Key> key_;
};

}  // namespace halvern::trust_crypto
