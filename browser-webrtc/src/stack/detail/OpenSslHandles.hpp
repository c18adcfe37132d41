/*
 * Ties OpenSSL objects to unique_ptr so that each is released by its matching free function. One
 * stateless deleter serves the aliases, and overload resolution picks the call from the pointer
 * type.
 */
#pragma once

#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <memory>

namespace halvern::browser_webrtc::stack::detail {

// SSL, SSL_CTX, X509 and EVP_PKEY are reference counted, so their free call drops one reference
// and the object lives on while others remain.
struct SslDeleter {
  void operator()(SSL* p) const { SSL_free(p); }
  void operator()(SSL_CTX* p) const { SSL_CTX_free(p); }
  void operator()(X509* p) const { X509_free(p); }
  void operator()(EVP_PKEY* p) const { EVP_PKEY_free(p); }
  void operator()(EVP_PKEY_CTX* p) const { EVP_PKEY_CTX_free(p); }
  void operator()(BIO_METHOD* p) const { BIO_meth_free(p); }
  void operator()(ASN1_INTEGER* p) const { ASN1_INTEGER_free(p); }
  void operator()(X509_NAME* p) const { X509_NAME_free(p); }
};

using SslPtr = std::unique_ptr<SSL, SslDeleter>;
using SslCtxPtr = std::unique_ptr<SSL_CTX, SslDeleter>;
using X509Ptr = std::unique_ptr<X509, SslDeleter>;
using PkeyPtr = std::unique_ptr<EVP_PKEY, SslDeleter>;
using PkeyCtxPtr = std::unique_ptr<EVP_PKEY_CTX, SslDeleter>;

// The text of OpenSSL's error queue (emptied), or `fallback`.
[[nodiscard]] std::string takeOpenSslError(const char* fallback);

}  // namespace halvern::browser_webrtc::stack::detail
