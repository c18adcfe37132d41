/*
 * Wraps GnuTLS handles and library-allocated data in types that release them on scope exit, each
 * with the matching GnuTLS function.
 */
#pragma once

#include <gnutls/abstract.h>
#include <gnutls/gnutls.h>
#include <gnutls/x509.h>

#include <memory>
#include <type_traits>

namespace halvern::peer_link::detail {

// Owning handles for GnuTLS objects.
template <typename Handle, void (*Free)(Handle)>
struct GnutlsDeleter {
  void operator()(Handle h) const noexcept {
    if (h) Free(h);
  }
};

// GnuTLS handle types are themselves pointers, so one pointer level is removed here and unique_ptr
// adds it back.
template <typename Handle, void (*Free)(Handle)>
using GnutlsPtr = std::unique_ptr<std::remove_pointer_t<Handle>, GnutlsDeleter<Handle, Free>>;

using GnutlsSession = GnutlsPtr<gnutls_session_t, gnutls_deinit>;
using GnutlsCredentials =
    GnutlsPtr<gnutls_certificate_credentials_t, gnutls_certificate_free_credentials>;
using GnutlsCertificate = GnutlsPtr<gnutls_x509_crt_t, gnutls_x509_crt_deinit>;
using GnutlsPrivateKey = GnutlsPtr<gnutls_x509_privkey_t, gnutls_x509_privkey_deinit>;
using GnutlsPublicKey = GnutlsPtr<gnutls_pubkey_t, gnutls_pubkey_deinit>;

// Frees a datum GnuTLS allocated.
struct GnutlsDatum {
  // Starting from null lets the destructor run even if GnuTLS never filled the datum.
  gnutls_datum_t value{nullptr, 0};
  GnutlsDatum() = default;
  // A copy would hold the same pointer, and both destructors would free it.
  GnutlsDatum(const GnutlsDatum&) = delete;
  GnutlsDatum& operator=(const GnutlsDatum&) = delete;
  ~GnutlsDatum() { gnutls_free(value.data); }
};

}  // namespace halvern::peer_link::detail
