/*
 * Adds relays in insertion order, comparing URLs as exact strings: two spellings of one address
 * count as different, and a differing quicPort does not make a duplicate acceptable.
 */
#include "peer-link/PeerLinkRelayConfig.hpp"

#include <algorithm>

namespace halvern::peer_link {

bool PeerLinkRelayMap::insert(PeerLinkRelayConfig relay) {
  if (relay.url.empty()) return false;
  bool seen = std::any_of(relays_.begin(), relays_.end(),
                          [&](const PeerLinkRelayConfig& r) { return r.url == relay.url; });
  if (seen) return false;
  relays_.push_back(std::move(relay));
  return true;
}

}  // namespace halvern::peer_link
