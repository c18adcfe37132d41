#pragma once

#include "peer-link/PeerLinkEndpointAddr.hpp"

namespace halvern::peer_link {

// Told the endpoint's new address whenever it changes. Called on the
// transport's worker thread with no lock held; the callee may call back into
// the endpoint, e.g. addr() or its watch's stop().
class PeerLinkAddrChangeCallback {
 public:
  virtual ~PeerLinkAddrChangeCallback() = default;
  virtual void onAddrChange(const PeerLinkEndpointAddr& addr) = 0;
};

}  // namespace halvern::peer_link
