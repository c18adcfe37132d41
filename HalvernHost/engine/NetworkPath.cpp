/*
 * Summarises the network path and decides whether a change calls for a reconnect. The lists are
 * compared element by element, so both paths should come from make, which sorts them.
 */
#include "HalvernHost/engine/NetworkPath.hpp"

#include <algorithm>

namespace halvern::halvern_host::engine {

NetworkPath NetworkPath::make(bool satisfied, std::vector<std::string> interfaces,
                              std::vector<std::string> gateways) {
  std::ranges::sort(interfaces);
  std::ranges::sort(gateways);
  return {satisfied, std::move(interfaces), std::move(gateways)};
}

bool NetworkPath::needsReconnect(const std::optional<NetworkPath>& from, const NetworkPath& to) {
  // The first known path is only a baseline.
  if (!from) {
    return false;
  }
  if (!from->satisfied || !to.satisfied) {
    return to.satisfied;
  }
  if (from->interfaces != to.interfaces) {
    return true;
  }
  return from->gateways != to.gateways;
}

}  // namespace halvern::halvern_host::engine
