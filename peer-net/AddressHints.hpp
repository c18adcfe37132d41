#pragma once

#include <optional>
#include <string>
#include <vector>

#include "base/Json.hpp"
#include "peer-link/PeerLinkEndpointAddr.hpp"

namespace halvern::peer_net {

// Where a peer endpoint can be reached: its relay URL and its direct socket
// addresses, sorted so that the same addresses in another order compare equal.
struct AddressHints {
  std::optional<std::string> relayURL;
  std::vector<std::string> directAddresses;

  [[nodiscard]] static AddressHints fromAddress(const peer_link::PeerLinkEndpointAddr& address);

  // No relay URL (an empty one counts as present) and no direct address.
  [[nodiscard]] bool isEmpty() const { return !relayURL && directAddresses.empty(); }

  friend bool operator==(const AddressHints&, const AddressHints&) = default;

  // {"directAddresses": [...], "relayURL": "..."}; relayURL left out when absent.
  [[nodiscard]] base::Json toJson() const;
  [[nodiscard]] static base::JsonResult<AddressHints> fromJson(const base::Json& json);
};

}  // namespace halvern::peer_net
