/*
 * Builds an endpoint's TLS credentials from its key, hands out QUIC-ready sessions that use them,
 * and reads a peer's key back out of its certificate. The certificate is only a carrier for the
 * Ed25519 key: it is made and self-signed once, together with the identity, and then serves
 * session after session. After a peer has sent its certificate, the free functions at the end turn
 * it into an endpoint id or a text saying why there is none.
 */
#include "peer-link/detail/TlsIdentity.hpp"

#include <gnutls/crypto.h>
#include <ngtcp2/ngtcp2_crypto_gnutls.h>

#include <array>

namespace halvern::peer_link::detail {
namespace {

// TLS 1.3 only, without the middlebox compatibility records QUIC forbids.
constexpr const char* kPriority = "NORMAL:-VERS-ALL:+VERS-TLS1.3:%DISABLE_TLS13_COMPAT_MODE";

// The std::unexpected converts to a PeerLinkResult of any value type, so make() and makeSession()
// can both return it directly. rv must be a GnuTLS code, as its text is looked up here.
std::unexpected<PeerLinkError> tlsFailure(const char* what, int rv) {
  return peerLinkFailure(PeerLinkError::Kind::handshake,
                         std::string(what) + ": " + gnutls_strerror(rv));
}

// Borrows the bytes, so they must outlive the use of the datum. The cast is needed because GnuTLS
// has one non-const struct for input and output; pass the result only where the library reads.
gnutls_datum_t datum(const uint8_t* data, size_t size) {
  return gnutls_datum_t{const_cast<unsigned char*>(data), static_cast<unsigned int>(size)};
}

}  // namespace

// Each raw handle goes into an owning wrapper as soon as it exists, so an early return at a later
// step frees what the earlier ones made.
PeerLinkResult<std::shared_ptr<TlsIdentity>> TlsIdentity::make(
    const PeerLinkSecretKey& key, gnutls_certificate_verify_function* verify) {
  gnutls_x509_privkey_t rawKey = nullptr;
  if (int rv = gnutls_x509_privkey_init(&rawKey); rv < 0) return tlsFailure("private key", rv);
  GnutlsPrivateKey privateKey(rawKey);
  gnutls_datum_t x = datum(key.publicKey().bytes().data(), PeerLinkEndpointId::kSize);
  gnutls_datum_t k = datum(key.secretBytes().data(), PeerLinkSecretKey::kSize);
  // An Ed25519 public key is a single value, passed as x, so there is no y to give.
  if (int rv = gnutls_x509_privkey_import_ecc_raw(rawKey, GNUTLS_ECC_CURVE_ED25519, &x, nullptr, &k);
      rv < 0) {
    return tlsFailure("private key", rv);
  }

  gnutls_x509_crt_t rawCrt = nullptr;
  if (int rv = gnutls_x509_crt_init(&rawCrt); rv < 0) return tlsFailure("certificate", rv);
  GnutlsCertificate crt(rawCrt);
  std::array<uint8_t, 16> serial{};
  if (int rv = gnutls_rnd(GNUTLS_RND_NONCE, serial.data(), serial.size()); rv < 0) {
    return tlsFailure("certificate serial", rv);
  }
  // DER integers are signed, so a set top bit would read as negative: a first byte of 0xc3 becomes
  // 0x43, while 0x43 stays as it is.
  serial[0] &= 0x7f;  // a positive number
  std::string commonName = key.publicKey().hex();
  // Validity is not what peers check (they pin the key), so fixed times keep
  // this free of the wall clock: from 2020-01-01, never expiring.
  int rv = gnutls_x509_crt_set_version(rawCrt, 3);
  // From here on a step runs only if the one before it succeeded, so rv keeps the first error and
  // one check after the chain is enough.
  if (rv >= 0) rv = gnutls_x509_crt_set_serial(rawCrt, serial.data(), serial.size());
  if (rv >= 0) rv = gnutls_x509_crt_set_activation_time(rawCrt, 1577836800);
  if (rv >= 0) rv = gnutls_x509_crt_set_expiration_time(rawCrt, static_cast<time_t>(-1));
  if (rv >= 0) {
    rv = gnutls_x509_crt_set_dn_by_oid(rawCrt, GNUTLS_OID_X520_COMMON_NAME, 0, commonName.data(),
                                       static_cast<unsigned>(commonName.size()));
  }
  if (rv >= 0) rv = gnutls_x509_crt_set_key(rawCrt, rawKey);
  // Passing the certificate as its own issuer makes it self-signed. This comes last because the
  // signature covers the fields set above.
  if (rv >= 0) rv = gnutls_x509_crt_sign2(rawCrt, rawCrt, rawKey, GNUTLS_DIG_SHA512, 0);
  if (rv < 0) return tlsFailure("certificate", rv);

  std::shared_ptr<TlsIdentity> identity(new TlsIdentity());
  gnutls_certificate_credentials_t rawCred = nullptr;
  if (rv = gnutls_certificate_allocate_credentials(&rawCred); rv < 0) {
    return tlsFailure("credentials", rv);
  }
  identity->credentials_.reset(rawCred);
  if (rv = gnutls_certificate_set_x509_key(rawCred, &rawCrt, 1, rawKey); rv < 0) {
    return tlsFailure("credentials", rv);
  }
  gnutls_certificate_set_verify_function(rawCred, verify);

  // No key pair is set on these, so a client using them has nothing to present, yet it still puts
  // the server through the same verifier.
  gnutls_certificate_credentials_t rawAnon = nullptr;
  if (rv = gnutls_certificate_allocate_credentials(&rawAnon); rv < 0) {
    return tlsFailure("credentials", rv);
  }
  identity->anonymousClient_.reset(rawAnon);
  gnutls_certificate_set_verify_function(rawAnon, verify);
  return identity;
}

PeerLinkResult<GnutlsSession> TlsIdentity::makeSession(bool server,
                                                       const std::vector<base::Bytes>& alpns,
                                                       bool presentCertificate) const {
  gnutls_session_t raw = nullptr;
  unsigned flags = (server ? GNUTLS_SERVER : GNUTLS_CLIENT) | GNUTLS_NO_TICKETS;
  if (int rv = gnutls_init(&raw, flags); rv < 0) return tlsFailure("session", rv);
  GnutlsSession session(raw);
  int rv = server ? ngtcp2_crypto_gnutls_configure_server_session(raw)
                  : ngtcp2_crypto_gnutls_configure_client_session(raw);
  if (rv != 0) {
    return peerLinkFailure(PeerLinkError::Kind::handshake, "cannot configure the TLS session");
  }
  if (rv = gnutls_priority_set_direct(raw, kPriority, nullptr); rv < 0) {
    return tlsFailure("priority", rv);
  }
  // presentCertificate counts for clients only; a server uses the real credentials whatever it
  // says.
  auto* cred = (server || presentCertificate) ? credentials_.get() : anonymousClient_.get();
  // GnuTLS keeps this pointer and makes no copy, so the TlsIdentity must stay alive until the
  // session is gone.
  if (rv = gnutls_credentials_set(raw, GNUTLS_CRD_CERTIFICATE, cred); rv < 0) {
    return tlsFailure("credentials", rv);
  }
  if (server) gnutls_certificate_server_set_request(raw, GNUTLS_CERT_REQUIRE);
  std::vector<gnutls_datum_t> protocols;
  protocols.reserve(alpns.size());
  for (const auto& alpn : alpns) protocols.push_back(datum(alpn.data(), alpn.size()));
  // An empty list sends no ALPN and demands none. Otherwise the mandatory flag fails the handshake
  // when the two sides share no protocol.
  if (!protocols.empty()) {
    rv = gnutls_alpn_set_protocols(raw, protocols.data(), static_cast<unsigned>(protocols.size()),
                                   GNUTLS_ALPN_MANDATORY);
    if (rv < 0) return tlsFailure("ALPN", rv);
  }
  return session;
}

std::expected<PeerLinkEndpointId, std::string> peerKeyOf(gnutls_session_t session) {
  unsigned count = 0;
  // The list belongs to the session and starts with the peer's own certificate, so only entry 0 is
  // read and nothing is freed here.
  const gnutls_datum_t* certs = gnutls_certificate_get_peers(session, &count);
  if (!certs || count == 0) return std::unexpected("the peer sent no certificate");
  return certificateKeyOf(base::ByteView(certs[0].data, certs[0].size));
}

// Takes the key and nothing else: names, dates and the certificate's own signature are not looked
// at.
std::expected<PeerLinkEndpointId, std::string> certificateKeyOf(base::ByteView der) {
  gnutls_x509_crt_t raw = nullptr;
  if (gnutls_x509_crt_init(&raw) < 0) return std::unexpected("cannot read the certificate");
  GnutlsCertificate crt(raw);
  const gnutls_datum_t input = datum(der.data(), der.size());
  if (gnutls_x509_crt_import(raw, &input, GNUTLS_X509_FMT_DER) < 0) {
    return std::unexpected("cannot read the certificate");
  }
  // Asked before the raw key is read, so that another key type gets its own message and not the
  // general one below.
  if (gnutls_x509_crt_get_pk_algorithm(raw, nullptr) != GNUTLS_PK_EDDSA_ED25519) {
    return std::unexpected("the peer's key is not Ed25519");
  }
  gnutls_ecc_curve_t curve{};
  GnutlsDatum x, y;
  if (gnutls_x509_crt_get_pk_ecc_raw(raw, &curve, &x.value, &y.value) < 0 ||
      curve != GNUTLS_ECC_CURVE_ED25519) {
    return std::unexpected("cannot read the peer's key");
  }
  auto id = PeerLinkEndpointId::fromBytes(base::ByteView(x.value.data, x.value.size));
  if (!id) return std::unexpected("the peer's key has the wrong length");
  return *id;
}

}  // namespace halvern::peer_link::detail
