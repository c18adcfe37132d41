#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/Bytes.hpp"
#include "peer-link/PeerLinkEndpointId.hpp"
#include "peer-link/PeerLinkError.hpp"
#include "peer-link/PeerLinkSecretKey.hpp"
#include "peer-link/detail/GnutlsHandles.hpp"

namespace halvern::peer_link::detail {

// An endpoint's TLS side: a self-signed Ed25519 certificate over its key and
// the credentials every connection of the endpoint uses, in both roles.
class TlsIdentity {
 public:
  // verify is called for every peer certificate; nonzero rejects it.
  [[nodiscard]] static PeerLinkResult<std::shared_ptr<TlsIdentity>> make(
      const PeerLinkSecretKey& key, gnutls_certificate_verify_function* verify);

  // A TLS 1.3 session for QUIC (no tickets, no early data), offering alpns.
  // The server requires a client certificate; a client presents its own
  // unless presentCertificate is false.
  [[nodiscard]] PeerLinkResult<GnutlsSession> makeSession(bool server,
                                                          const std::vector<base::Bytes>& alpns,
                                                          bool presentCertificate) const;

 private:
  TlsIdentity() = default;
  GnutlsCredentials credentials_;
  GnutlsCredentials anonymousClient_;  // same verifier, no certificate
};

// The Ed25519 key of the peer's end-entity certificate, or a text saying why
// there is none (no certificate, another key type, unreadable).
[[nodiscard]] std::expected<PeerLinkEndpointId, std::string> peerKeyOf(gnutls_session_t session);
// The same for one DER certificate (what peerKeyOf reads from the peer's first).
[[nodiscard]] std::expected<PeerLinkEndpointId, std::string> certificateKeyOf(base::ByteView der);

}  // namespace halvern::peer_link::detail
