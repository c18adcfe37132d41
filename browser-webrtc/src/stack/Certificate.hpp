#pragma once

#include <openssl/types.h>

#include <cstdint>
#include <expected>
#include <memory>
#include <span>
#include <vector>

#include "browser-webrtc/src/stack/Fingerprint.hpp"
#include "browser-webrtc/src/stack/StackError.hpp"

namespace halvern::browser_webrtc::stack {

// A self-signed ECDSA P-256 certificate with its private key, the identity
// a peer presents in DTLS. Immutable and cheap to copy (shared handles).
class Certificate {
 public:
  // A new key and a certificate valid from a day ago for 30 days (OpenSSL
  // reads the system clock for the validity dates).
  [[nodiscard]] static std::expected<Certificate, StackError> generate();
  // From DER bytes of the certificate and of the private key (PKCS#8 or
  // the traditional EC form). The key must belong to the certificate.
  [[nodiscard]] static std::expected<Certificate, StackError> fromDer(std::span<const uint8_t> certificate,
                                                                      std::span<const uint8_t> privateKey);

  [[nodiscard]] std::vector<uint8_t> certificateDer() const;
  [[nodiscard]] std::vector<uint8_t> privateKeyDer() const;
  // "sha-256" over the DER certificate.
  [[nodiscard]] Fingerprint fingerprint() const;

  [[nodiscard]] X509* x509() const { return certificate_.get(); }
  [[nodiscard]] EVP_PKEY* key() const { return key_.get(); }

  // The digest of `certificate` with the fingerprint's hash function;
  // nothing for a hash we do not know.
  [[nodiscard]] static std::optional<Fingerprint> digestOf(X509* certificate, std::string_view algorithm);

 private:
  Certificate(std::shared_ptr<X509> certificate, std::shared_ptr<EVP_PKEY> key)
      : certificate_(std::move(certificate)), key_(std::move(key)) {}
  std::shared_ptr<X509> certificate_;
  std::shared_ptr<EVP_PKEY> key_;
};

}  // namespace halvern::browser_webrtc::stack
