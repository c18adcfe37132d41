/*
 * Builds reachability hints from a transport address and carries them to and from JSON.
 */
#include "peer-net/AddressHints.hpp"

#include <algorithm>

namespace halvern::peer_net {

AddressHints AddressHints::fromAddress(const peer_link::PeerLinkEndpointAddr& address) {
  AddressHints hints{address.relayUrl, address.directAddresses};
  std::sort(hints.directAddresses.begin(), hints.directAddresses.end());
  return hints;
}

base::Json AddressHints::toJson() const {
  base::Json json = base::Json::object();
  json["directAddresses"] = directAddresses;
  base::putOptional(json, "relayURL", relayURL);
  return json;
}

base::JsonResult<AddressHints> AddressHints::fromJson(const base::Json& json) {
  auto object = base::JsonObject::of(json);
  if (!object) return std::unexpected(object.error());
  // The relay URL may be missing, but the address list must be there, even when empty, as toJson
  // writes it in either case. The first error found is returned.
  auto relay = object->optional<std::string>("relayURL");
  if (!relay) return std::unexpected(relay.error());
  auto direct = object->required<std::vector<std::string>>("directAddresses");
  if (!direct) return std::unexpected(direct.error());
  return AddressHints{std::move(*relay), std::move(*direct)};
}

}  // namespace halvern::peer_net
