#pragma once

#include <cstdint>
#include <string>

#include "base/Bytes.hpp"
#include "peer-link/PeerLinkError.hpp"

namespace halvern::peer_link::detail {

// How a connection ended, as the transport learned it.
struct CloseInfo {
  enum class Origin {
    peerApplication,   // the peer's application closed with code and reason
    peerTransport,     // the peer's transport closed with a transport error
    statelessReset,    // the peer no longer knows the connection
    idleTimeout,       // nothing heard within the idle timeout
    handshakeTimeout,  // the handshake took too long
    localApplication,  // we closed with code and reason
    localError,        // our side failed (TLS, protocol); detail says why
    endpointClosed,    // our endpoint was closed under the connection
  };
  Origin origin;
  uint64_t code = 0;
  base::Bytes reason;
  std::string detail;
};

[[nodiscard]] inline CloseInfo makeClose(CloseInfo::Origin origin, uint64_t code = 0,
                                         base::Bytes reason = {}, std::string detail = {}) {
  return CloseInfo{origin, code, std::move(reason), std::move(detail)};
}

// The text reported as the connection's close reason. The two texts callers
// match on exactly are "closed by peer: R (code N)" for an application close
// by the peer and "reset by peer" for a stateless reset.
[[nodiscard]] std::string describeClose(const CloseInfo& info);

// The error kind that operations on a closed connection fail with: closed
// for our own close, connection for everything else.
[[nodiscard]] PeerLinkError::Kind closeErrorKind(CloseInfo::Origin origin);

// Reason bytes as text: UTF-8 without control characters as it is;
// anything else as printable ASCII with \xNN escapes for every other byte.
[[nodiscard]] std::string reasonText(base::ByteView reason);

// The name of a QUIC transport error code, "TLS alert N" for crypto errors.
[[nodiscard]] std::string transportErrorName(uint64_t code);

}  // namespace halvern::peer_link::detail
