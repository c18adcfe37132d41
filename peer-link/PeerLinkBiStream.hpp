#pragma once

#include "peer-link/PeerLinkRecvStream.hpp"
#include "peer-link/PeerLinkSendStream.hpp"

namespace halvern::peer_link {

// Both halves of a bidirectional stream.
struct PeerLinkBiStream {
  PeerLinkSendStream send;
  PeerLinkRecvStream recv;
};

}  // namespace halvern::peer_link
