#pragma once

#include "peer-link/PeerLinkEndpointBuilder.hpp"

namespace halvern::peer_link {

// Called once while an endpoint is bound, on the transport's worker thread,
// to shape the endpoint through its builder. It must not throw, and may call
// only the builder: the endpoint does not exist yet, and bind() waits for
// the preset.
class PeerLinkPreset {
 public:
  virtual ~PeerLinkPreset() = default;
  virtual void apply(PeerLinkEndpointBuilder& builder) = 0;
};

}  // namespace halvern::peer_link
