/*
 * Implements Ed25519 keys, signing and verification on OpenSSL, with libsodium judging whether a
 * public key is an acceptable point. Each key object holds its raw public bytes and a shared
 * pointer to an OpenSSL key with two pools of ready contexts. Signing and verifying take a context
 * from the pool, set one up if none is idle, and give it back unless the operation failed with an
 * error.
 */
#include "trust-crypto/Ed25519.hpp"

#include <sodium.h>

#include "trust-crypto/linux/CtxPool.hpp"
#include "base/linux/OpenSslHandles.hpp"

namespace halvern::trust_crypto {

namespace detail {
// Copies of a key object share this through a pointer to const, which is why the pools are
// mutable. Pooled contexts are already bound to pkey, so they must never move to another key's
// pool.
struct Ed25519Key {
  explicit Ed25519Key(base::PKeyPtr k) : pkey(std::move(k)) {}
  base::PKeyPtr pkey;
  mutable CtxPool<base::MdCtxPtr> signers;    // DigestSign-initialised
  mutable CtxPool<base::MdCtxPtr> verifiers;  // DigestVerify-initialised
};
}  // namespace detail

namespace {

bool sodiumReady() {
  // sodium_init returns 1 when the library was already initialised, so any value from 0 up counts
  // as ready. The static runs it once, even with several threads.
  static const bool ready = sodium_init() >= 0;
  return ready;
}

std::expected<Bytes, SignerError> rawPublicKey(const EVP_PKEY* pkey) {
  Bytes out(Ed25519PublicKey::size);
  size_t length = out.size();
  // length goes in as the buffer's capacity and comes back as the bytes written, hence the second
  // comparison.
  if (EVP_PKEY_get_raw_public_key(pkey, out.data(), &length) != 1 || length != out.size()) {
    return std::unexpected(SignerError{"ed25519 public key"});
  }
  return out;
}

}  // namespace

Ed25519PublicKey::Ed25519PublicKey(Bytes raw, std::shared_ptr<const detail::Ed25519Key> key)
    : raw_(std::move(raw)), key_(std::move(key)) {}

// The size test has to come first, because the libsodium call reads 32 bytes from the bare
// pointer.
bool Ed25519PublicKey::isValid(ByteView raw) {
  // libsodium refuses non-canonical encodings, points off the curve, points
  // of small order and points outside the prime-order subgroup.
  return raw.size() == size && sodiumReady() && crypto_core_ed25519_is_valid_point(raw.data()) == 1;
}

std::optional<Ed25519PublicKey> Ed25519PublicKey::fromRaw(ByteView raw) {
  // OpenSSL's raw import does not check the point itself, so this test has to precede it.
  if (!isValid(raw)) return std::nullopt;
  base::PKeyPtr pkey(EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, raw.data(), raw.size()));
  if (!pkey) return std::nullopt;
  auto key = std::make_shared<detail::Ed25519Key>(std::move(pkey));
  return Ed25519PublicKey(Bytes(raw.begin(), raw.end()), std::move(key));
}

bool Ed25519PublicKey::verify(ByteView message, ByteView signature) const {
  if (signature.size() != signatureSize) return false;
  base::MdCtxPtr ctx = key_->verifiers.take();
  if (!ctx) {
    ctx.reset(EVP_MD_CTX_new());
    // No digest is named because Ed25519 does its own hashing. A context whose setup fails is
    // freed on return and never reaches the pool.
    if (!ctx || EVP_DigestVerifyInit(ctx.get(), nullptr, nullptr, nullptr, key_->pkey.get()) != 1) return false;
  }
  // Ed25519 is one-shot: the same context verifies again and again.
  const int result =
      EVP_DigestVerify(ctx.get(), signature.data(), signature.size(), base::dataOrEmpty(message), message.size());
  // A result of 0 means a wrong signature and leaves the context reusable; a negative one is an
  // error, and the context is dropped.
  if (result >= 0) key_->verifiers.give(std::move(ctx));
  return result == 1;
}

// Builds the key anew on every call, so nothing is pooled between calls. For repeated checks with
// one key, keeping an Ed25519PublicKey avoids the point check and setup.
bool ed25519Verify(ByteView publicKey, ByteView message, ByteView signature) {
  if (signature.size() != Ed25519PublicKey::signatureSize) return false;
  auto key = Ed25519PublicKey::fromRaw(publicKey);
  return key && key->verify(message, signature);
}

Ed25519PrivateKey::Ed25519PrivateKey(Bytes publicKey, std::shared_ptr<const detail::Ed25519Key> key)
    : publicKey_(std::move(publicKey)), key_(std::move(key)) {}

std::expected<Ed25519PrivateKey, SignerError> Ed25519PrivateKey::generate() {
  base::PKeyPtr pkey(EVP_PKEY_Q_keygen(nullptr, nullptr, "ED25519"));
  if (!pkey) return std::unexpected(SignerError{"ed25519 key generation"});
  auto pub = rawPublicKey(pkey.get());
  if (!pub) return std::unexpected(pub.error());
  auto key = std::make_shared<detail::Ed25519Key>(std::move(pkey));
  return Ed25519PrivateKey(std::move(*pub), std::move(key));
}

std::expected<Ed25519PrivateKey, SignerError> Ed25519PrivateKey::fromSeed(ByteView seed) {
  if (seed.size() != 32) return std::unexpected(SignerError{"ed25519 seed length"});
  base::PKeyPtr pkey(EVP_PKEY_new_raw_private_key(EVP_PKEY_ED25519, nullptr, seed.data(), seed.size()));
  if (!pkey) return std::unexpected(SignerError{"ed25519 private key"});
  // The caller gives just the seed; OpenSSL derives the public half on import, and it is read back
  // here.
  auto pub = rawPublicKey(pkey.get());
  if (!pub) return std::unexpected(pub.error());
  auto key = std::make_shared<detail::Ed25519Key>(std::move(pkey));
  return Ed25519PrivateKey(std::move(*pub), std::move(key));
}

std::expected<Bytes, SignerError> Ed25519PrivateKey::sign(ByteView message) const {
  base::MdCtxPtr ctx = key_->signers.take();
  if (!ctx) {
    ctx.reset(EVP_MD_CTX_new());
    if (!ctx || EVP_DigestSignInit(ctx.get(), nullptr, nullptr, nullptr, key_->pkey.get()) != 1) {
      return std::unexpected(SignerError{"ed25519 sign init"});
    }
  }
  Bytes signature(Ed25519PublicKey::signatureSize);
  size_t length = signature.size();
  if (EVP_DigestSign(ctx.get(), signature.data(), &length, base::dataOrEmpty(message), message.size()) != 1 ||
      length != signature.size()) {
    return std::unexpected(SignerError{"ed25519 sign"});
  }
  // The error returns above skip this, so a context that failed is freed instead of reused.
  key_->signers.give(std::move(ctx));
  return signature;
}

}  // namespace halvern::trust_crypto
