#include "browser-webrtc/src/stun/Integrity.hpp"

#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/params.h>

#include <cstdlib>
#include <memory>

#include "base/linux/OpenSslHandles.hpp"

namespace halvern::browser_webrtc::stun {
namespace {

// Fetched once: fetching per message would cost a provider look-up each time.
EVP_MAC* hmac() {
  static EVP_MAC* const mac = EVP_MAC_fetch(nullptr, "HMAC", nullptr);
  return mac;
}

// These only fail when OpenSSL itself is broken (no default provider, out of
// memory); a wrong MAC would silently break every check, so stop instead.
[[noreturn]] void cryptoFailure() { std::abort(); }

}  // namespace

IntegrityKey longTermKey(std::string_view username, std::string_view realm, std::string_view credential) {
  base::MdCtxPtr ctx(EVP_MD_CTX_new());
  if (!ctx || EVP_DigestInit_ex(ctx.get(), EVP_md5(), nullptr) != 1) cryptoFailure();
  const auto update = [&](std::string_view part) {
    if (EVP_DigestUpdate(ctx.get(), part.data(), part.size()) != 1) cryptoFailure();
  };
  update(username);
  update(":");
  update(realm);
  update(":");
  update(credential);
  IntegrityKey key{};
  unsigned int length = 0;
  if (EVP_DigestFinal_ex(ctx.get(), key.data(), &length) != 1 || length != key.size()) cryptoFailure();
  return key;
}

Sha1Mac hmacSha1(std::span<const uint8_t> key, std::span<const uint8_t> first, std::span<const uint8_t> second) {
  EVP_MAC* mac = hmac();
  if (mac == nullptr) cryptoFailure();
  base::MacCtxPtr ctx(EVP_MAC_CTX_new(mac));
  char digest[] = "SHA1";
  const OSSL_PARAM params[] = {
      OSSL_PARAM_construct_utf8_string(OSSL_MAC_PARAM_DIGEST, digest, 0),
      OSSL_PARAM_construct_end(),
  };
  // An empty key is legal for HMAC; OpenSSL wants a non-null pointer.
  static const uint8_t kNoKey = 0;
  const uint8_t* keyData = key.empty() ? &kNoKey : key.data();
  if (!ctx || EVP_MAC_init(ctx.get(), keyData, key.size(), params) != 1) cryptoFailure();
  if (!first.empty() && EVP_MAC_update(ctx.get(), first.data(), first.size()) != 1) cryptoFailure();
  if (!second.empty() && EVP_MAC_update(ctx.get(), second.data(), second.size()) != 1) cryptoFailure();
  Sha1Mac out{};
  size_t length = 0;
  if (EVP_MAC_final(ctx.get(), out.data(), &length, out.size()) != 1 || length != out.size()) cryptoFailure();
  return out;
}

bool equalConstantTime(std::span<const uint8_t> a, std::span<const uint8_t> b) {
  return a.size() == b.size() && CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

}  // namespace halvern::browser_webrtc::stun
