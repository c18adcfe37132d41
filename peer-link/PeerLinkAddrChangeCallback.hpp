#pragma once

#include "peer-link/PeerLinkEndpointAddr.hpp"

namespace halvern::peer_link {

// Told the endpoint's new address whenever it changes; called on the
// transport's worker thread.
class PeerLinkAddrChangeCallback {
 public:
  virtual ~PeerLinkAddrChangeCallback() = default;
  virtual void onAddrChange(const PeerLinkEndpointAddr& addr) = 0;
};

}  // namespace halvern::peer_link
