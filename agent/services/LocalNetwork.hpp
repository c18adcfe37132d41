#pragma once

// What the agent knows of the machine's own interfaces: per interface its
// hardware address and IPv4 broadcast address, and its own wake address.

#include <optional>
#include <set>
#include <string>
#include <vector>

#include "agent/services/MACAddress.hpp"

namespace halvern::agent::services {

struct InterfaceRecord {
  std::string name;
  std::optional<MACAddress> mac;
  std::optional<IPv4> broadcast;
  bool operator==(const InterfaceRecord&) const = default;
};

struct WakeAddress {
  MACAddress mac;
  IPv4 broadcast;
  bool operator==(const WakeAddress&) const = default;
};

struct LocalNetwork {
  // The primary interface's MAC and broadcast address, when it has both.
  [[nodiscard]] static std::optional<WakeAddress> wakeAddress(const std::optional<std::string>& primary,
                                                              const std::vector<InterfaceRecord>& interfaces);
  [[nodiscard]] static std::set<IPv4> broadcasts(const std::vector<InterfaceRecord>& interfaces);
};

}  // namespace halvern::agent::services
