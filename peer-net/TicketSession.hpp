#pragma once

#include <memory>

#include "peer-net/HalvernSession.hpp"
#include "trust-crypto/DeviceEntry.hpp"
#include "viewer-protocol/Hello.hpp"

namespace halvern::peer_net {

// An admitted connection and the hello it opened with.
struct TicketSession {
  std::shared_ptr<HalvernSession> session;
  viewer_protocol::Hello hello;
};

// A connection admitted by a handshake decision, with the accepted device.
struct AcceptedSession {
  std::shared_ptr<HalvernSession> session;
  viewer_protocol::Hello hello;
  trust_crypto::DeviceEntry client;
};

}  // namespace halvern::peer_net
