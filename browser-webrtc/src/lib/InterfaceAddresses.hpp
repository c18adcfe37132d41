#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <vector>

#include "base/SocketAddress.hpp"

namespace halvern::browser_webrtc {

// One entry of the system's interface address list.
struct InterfaceEntry {
  uint32_t flags = 0;                // IFF_UP, IFF_LOOPBACK, ...
  bool hasAddress = false;           // the entry carries an address at all
  std::optional<base::IpAddress> address;  // set for IPv4 and IPv6 only
};

// The addresses the host binds its sockets to, from interface entries in
// the system's order: up interfaces only; IPv4 except 0.0.0.0 and
// 169.254.0.0/16; IPv6 global unicast (2000::/3) only; loopback
// interfaces, 127.0.0.0/8 and ::1 only with `includeLoopback`. No
// duplicates; IPv4 before IPv6, each family in the system's order.
[[nodiscard]] std::vector<base::IpAddress> usableAddresses(std::span<const InterfaceEntry> entries, bool includeLoopback);

// The same over the system's list (getifaddrs); the errno when it cannot be read.
[[nodiscard]] std::expected<std::vector<base::IpAddress>, int> interfaceAddresses(bool includeLoopback);

}  // namespace halvern::browser_webrtc
