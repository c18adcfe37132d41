/*
 * Each factory starts from a default NetError and sets the kind plus the payload fields that kind
 * uses. The other fields keep their defaults, so the defaulted equality compares two errors of one
 * kind by their payload alone. describe() switches on the kind to pick which payload to print, so
 * a new kind needs an enumerator, a factory and a case there.
 */
#include "peer-net/NetError.hpp"

#include <fmt/format.h>

#include "viewer-protocol/WireEnum.hpp"

namespace halvern::peer_net {

NetError NetError::controlTooLarge(int64_t length) {
  NetError e;
  e.kind = Kind::controlTooLarge;
  e.length = length;
  return e;
}

NetError NetError::unexpectedMessage(std::string text) {
  NetError e;
  e.kind = Kind::unexpectedMessage;
  e.text = std::move(text);
  return e;
}

NetError NetError::rejected(viewer_protocol::SessionEndReason reason, std::string detail) {
  NetError e;
  e.kind = Kind::rejected;
  e.reason = reason;
  e.text = std::move(detail);
  return e;
}

NetError NetError::invalidNetworkConfig(std::string text) {
  NetError e;
  e.kind = Kind::invalidNetworkConfig;
  e.text = std::move(text);
  return e;
}

NetError NetError::invalidKey() {
  NetError e;
  e.kind = Kind::invalidKey;
  return e;
}

NetError NetError::noAddress() {
  NetError e;
  e.kind = Kind::noAddress;
  return e;
}

NetError NetError::transport(peer_link::PeerLinkError error) {
  NetError e;
  e.kind = Kind::transport;
  e.transportError = std::move(error);
  return e;
}

NetError NetError::codec(viewer_protocol::ControlCodecError error) {
  NetError e;
  e.kind = Kind::codec;
  e.codecError = std::move(error);
  return e;
}

// The default kind is already cancelled, so nothing needs setting; changing that default in the
// header would change this result.
NetError NetError::cancelled() { return NetError{}; }

std::string NetError::describe() const {
  switch (kind) {
    case Kind::controlTooLarge:
      return fmt::format("controlTooLarge({})", length);
    case Kind::unexpectedMessage:
      return fmt::format("unexpectedMessage({})", text);
    case Kind::rejected:
      return fmt::format("rejected({}, {})", viewer_protocol::toString(reason), text);
    case Kind::invalidNetworkConfig:
      return fmt::format("invalidNetworkConfig({})", text);
    case Kind::invalidKey:
      return "invalidKey";
    case Kind::noAddress:
      return "noAddress";
    // The fields are public, so the kind can be set without its payload; the bare word then
    // replaces a dereference of an empty optional.
    case Kind::transport:
      return transportError ? peer_link::describe(*transportError) : "transport";
    case Kind::codec:
      return codecError ? codecError->describe() : "codec";
    case Kind::cancelled:
      return "cancelled";
  }
  return "unknown";
}

}  // namespace halvern::peer_net
