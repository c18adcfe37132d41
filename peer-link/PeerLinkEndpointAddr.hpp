#pragma once

#include <optional>
#include <string>
#include <vector>

#include "peer-link/PeerLinkEndpointId.hpp"

namespace halvern::peer_link {

// Where an endpoint can be reached: its identity, an optional relay URL and
// its direct socket addresses ("1.2.3.4:5", "[::1]:5").
struct PeerLinkEndpointAddr {
  PeerLinkEndpointId id;
  std::optional<std::string> relayUrl;
  std::vector<std::string> directAddresses;

  friend bool operator==(const PeerLinkEndpointAddr&, const PeerLinkEndpointAddr&) = default;
};

}  // namespace halvern::peer_link
