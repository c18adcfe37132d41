#pragma once

#include <expected>
#include <string>

namespace halvern::peer_link {

// A transport failure: what kind of operation failed and a text for people.
// Callers branch on the kind; the message is for logs (datagram messages
// name the failure in CamelCase, e.g. "TooLarge", so callers can match it).
struct PeerLinkError {
  enum class Kind {
    invalidArgument,  // a malformed key, address or option
    bind,             // a socket could not be bound
    connect,          // a dial could not start (no usable address, limits)
    handshake,        // TLS or transport handshake failed or was refused
    connection,       // the connection was lost: peer close, reset, timeout
    closed,           // the connection or endpoint was closed locally
    stream,           // stream failure: reset, stopped, ended early
    datagram,         // a datagram was refused (too large, unsupported, full)
    limit,            // a bound on streams, handshakes or queued bytes was hit
  };

  Kind kind;
  std::string message;

  friend bool operator==(const PeerLinkError&, const PeerLinkError&) = default;
};

[[nodiscard]] const char* kindName(PeerLinkError::Kind kind);

// "kind: message", for logs at the caller's edge.
[[nodiscard]] std::string describe(const PeerLinkError& error);

template <typename T>
using PeerLinkResult = std::expected<T, PeerLinkError>;

[[nodiscard]] inline std::unexpected<PeerLinkError> peerLinkFailure(PeerLinkError::Kind kind,
                                                                  std::string message) {
  return std::unexpected(PeerLinkError{kind, std::move(message)});
}

}  // namespace halvern::peer_link
