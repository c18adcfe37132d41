/*
 * Picks wake and broadcast addresses out of a given list of interface records, without asking the
 * system itself.
 */
#include "agent/services/LocalNetwork.hpp"

namespace halvern::agent::services {

std::optional<WakeAddress> LocalNetwork::wakeAddress(const std::optional<std::string>& primary,
                                                     const std::vector<InterfaceRecord>& interfaces) {
  if (!primary) return std::nullopt;
  for (const auto& record : interfaces) {
    if (record.name != *primary) continue;
    // The first record with the primary name decides: if it lacks either address the answer is
    // none, and later records are not tried.
    if (!record.mac || !record.broadcast) return std::nullopt;
    return WakeAddress{*record.mac, *record.broadcast};
  }
  return std::nullopt;
}

std::set<IPv4> LocalNetwork::broadcasts(const std::vector<InterfaceRecord>& interfaces) {
  std::set<IPv4> out;
  for (const auto& record : interfaces) {
    if (record.broadcast) out.insert(*record.broadcast);
  }
  return out;
}

}  // namespace halvern::agent::services
