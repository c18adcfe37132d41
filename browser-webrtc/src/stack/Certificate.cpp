/*
 * Makes, loads and exports the certificate and key of a DTLS identity, and hashes certificates for
 * fingerprints. Both generate and fromDer build the pair completely before calling the private
 * constructor, so a failure yields an error and no half-filled Certificate. Raw OpenSSL pointers
 * go into shared handles as soon as they are known to be valid, which lets the early returns free
 * them. digestOf also takes a foreign certificate, so the same hashing serves our own fingerprint
 * and a check of the peer's.
 */
#include "browser-webrtc/src/stack/Certificate.hpp"

#include <openssl/ec.h>
#include <openssl/rand.h>

#include <string>

#include "base/linux/OpenSslHandles.hpp"
#include "browser-webrtc/src/stack/detail/OpenSslError.hpp"

namespace halvern::browser_webrtc::stack {
namespace {

std::unexpected<StackError> cryptoError(const char* what) {
  return std::unexpected(StackError{StackError::Kind::crypto, detail::takeOpenSslError(what)});
}

// Takes ownership of p; the shared handle releases it the way X509Ptr would.
std::shared_ptr<X509> shareX509(X509* p) { return std::shared_ptr<X509>(base::X509Ptr(p)); }
std::shared_ptr<EVP_PKEY> shareKey(EVP_PKEY* p) { return std::shared_ptr<EVP_PKEY>(base::PKeyPtr(p)); }

// Turns the SDP spelling into OpenSSL's: "sha-256" becomes "SHA256". The fixed list keeps out
// other digests that OpenSSL would find by name, such as MD5.
const EVP_MD* digestByName(std::string_view algorithm) {
  std::string name;
  for (const char c : algorithm) {
    if (c != '-') name += static_cast<char>(c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c);
  }
  if (name != "SHA1" && name != "SHA224" && name != "SHA256" && name != "SHA384" && name != "SHA512") return nullptr;
  return EVP_get_digestbyname(name.c_str());
}

}  // namespace

std::expected<Certificate, StackError> Certificate::generate() {
  EVP_PKEY* rawKey = EVP_EC_gen("P-256");
  if (!rawKey) return cryptoError("cannot make a P-256 key");
  auto key = shareKey(rawKey);
  auto x509 = shareX509(X509_new());
  if (!x509) return cryptoError("cannot make a certificate");
  uint8_t serialBytes[8];
  if (RAND_bytes(serialBytes, sizeof serialBytes) != 1) return cryptoError("no randomness for a serial number");
  uint64_t serial = 0;
  for (const uint8_t b : serialBytes) serial = (serial << 8) | b;
  serial &= 0x7FFFFFFFFFFFFFFFull;  // a positive INTEGER
  // Version 2 means X.509 v3, as the field counts from zero. Starting the validity a day back
  // tolerates a peer whose clock runs behind.
  if (X509_set_version(x509.get(), 2) != 1 ||
      ASN1_INTEGER_set_uint64(X509_get_serialNumber(x509.get()), serial) != 1 ||
      !X509_gmtime_adj(X509_getm_notBefore(x509.get()), -24 * 3600) ||
      !X509_gmtime_adj(X509_getm_notAfter(x509.get()), 30L * 24 * 3600) ||
      X509_set_pubkey(x509.get(), key.get()) != 1) {
    return cryptoError("cannot fill in the certificate");
  }
  // The name still belongs to the certificate, so adding CN changes the subject in place. The same
  // name then becomes the issuer. Signing comes last because the signature covers the fields set
  // before it; X509_sign returns the signature's size, hence the test for <= 0.
  X509_NAME* name = X509_get_subject_name(x509.get());
  if (X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("halvern"), -1,
                                 -1, 0) != 1 ||
      X509_set_issuer_name(x509.get(), name) != 1 || X509_sign(x509.get(), key.get(), EVP_sha256()) <= 0) {
    return cryptoError("cannot sign the certificate");
  }
  return Certificate(std::move(x509), std::move(key));
}

std::expected<Certificate, StackError> Certificate::fromDer(std::span<const uint8_t> certificate,
                                                           std::span<const uint8_t> privateKey) {
  if (certificate.empty() || privateKey.empty()) {
    return std::unexpected(StackError{StackError::Kind::crypto, "empty DTLS certificate"});
  }
  // The d2i functions advance the pointer they are given, so they get a copy.
  const unsigned char* p = certificate.data();
  X509* rawX509 = d2i_X509(nullptr, &p, static_cast<long>(certificate.size()));
  if (!rawX509) return cryptoError("the certificate does not parse");
  auto x509 = shareX509(rawX509);
  const unsigned char* k = privateKey.data();
  EVP_PKEY* rawKey = d2i_AutoPrivateKey(nullptr, &k, static_cast<long>(privateKey.size()));
  if (!rawKey) return cryptoError("the private key does not parse");
  auto key = shareKey(rawKey);
  if (X509_check_private_key(x509.get(), key.get()) != 1) return cryptoError("the key does not match the certificate");
  return Certificate(std::move(x509), std::move(key));
}

std::vector<uint8_t> Certificate::certificateDer() const {
  // A null out makes OpenSSL allocate the buffer, which must go back through OPENSSL_free.
  unsigned char* out = nullptr;
  const int n = i2d_X509(certificate_.get(), &out);
  if (n <= 0) return {};
  std::vector<uint8_t> bytes(out, out + n);
  OPENSSL_free(out);
  return bytes;
}

std::vector<uint8_t> Certificate::privateKeyDer() const {
  unsigned char* out = nullptr;
  const int n = i2d_PrivateKey(key_.get(), &out);
  if (n <= 0) return {};
  std::vector<uint8_t> bytes(out, out + n);
  // Wipes the temporary copy of the private key before its memory is released. The returned vector
  // still holds the key.
  OPENSSL_cleanse(out, static_cast<size_t>(n));
  OPENSSL_free(out);
  return bytes;
}

std::optional<Fingerprint> Certificate::digestOf(X509* certificate, std::string_view algorithm) {
  const EVP_MD* md = digestByName(algorithm);
  if (!md || !certificate) return std::nullopt;
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  if (X509_digest(certificate, md, digest, &length) != 1) return std::nullopt;
  Fingerprint f;
  // Keeps the caller's dashes and only lowers the case, so "SHA-256" is reported as "sha-256".
  for (const char c : algorithm) f.algorithm += static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  f.digest.assign(digest, digest + length);
  return f;
}

// If hashing fails the result is an empty Fingerprint, not an error.
Fingerprint Certificate::fingerprint() const { return digestOf(certificate_.get(), "sha-256").value_or(Fingerprint{}); }

}  // namespace halvern::browser_webrtc::stack
