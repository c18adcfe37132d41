/*
 * Turns failures into log text, with the kind's name in front of the message.
 */
#include "peer-link/PeerLinkError.hpp"

namespace halvern::peer_link {

const char* kindName(PeerLinkError::Kind kind) {
  switch (kind) {
    case PeerLinkError::Kind::invalidArgument: return "invalidArgument";
    case PeerLinkError::Kind::bind: return "bind";
    case PeerLinkError::Kind::connect: return "connect";
    case PeerLinkError::Kind::handshake: return "handshake";
    case PeerLinkError::Kind::connection: return "connection";
    case PeerLinkError::Kind::closed: return "closed";
    case PeerLinkError::Kind::stream: return "stream";
    case PeerLinkError::Kind::datagram: return "datagram";
    case PeerLinkError::Kind::limit: return "limit";
  }
  // Reached only by a value outside the enumerators. The switch has no default, so compilers can
  // warn when a new kind lacks a name here.
  return "unknown";
}

std::string describe(const PeerLinkError& error) {
  return std::string(kindName(error.kind)) + ": " + error.message;
}

}  // namespace halvern::peer_link
