/*
 * Collects the IP addresses of the machine's running interfaces. interfaceAddresses copies each
 * getifaddrs node into a plain InterfaceEntry and hands the whole list to usableAddresses, which
 * filters, removes duplicates and sorts by family. All rules sit in that second step, so they can
 * be run on hand-made entries without asking the system.
 */
#include "browser-webrtc/src/lib/InterfaceAddresses.hpp"

#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <memory>

namespace halvern::browser_webrtc {
namespace {

bool usable(const base::IpAddress& ip, bool includeLoopback) {
  const auto bytes = base::ipAddressBytes(ip);
  const auto b = bytes.view();
  if (ip.is_v4()) {
    if (b[0] == 0 && b[1] == 0 && b[2] == 0 && b[3] == 0) return false;
    if (b[0] == 169 && b[1] == 254) return false;
    if (b[0] == 127) return includeLoopback;
    return true;
  }
  // The mask keeps the top three bits, so first bytes 0x20 to 0x3F pass: 2001:db8::1 does, while
  // link-local fe80:: and unique local fd00:: both give 0xE0 and fall through.
  if ((b[0] & 0xE0) == 0x20) return true;  // global unicast
  return includeLoopback && ip.is_loopback();
}

struct IfaddrsFree {
  void operator()(ifaddrs* list) const { freeifaddrs(list); }
};

}  // namespace

std::vector<base::IpAddress> usableAddresses(std::span<const InterfaceEntry> entries, bool includeLoopback) {
  std::vector<base::IpAddress> out;
  for (const auto& e : entries) {
    if ((e.flags & IFF_UP) == 0) continue;
    if ((e.flags & IFF_LOOPBACK) != 0 && !includeLoopback) continue;
    if (!e.hasAddress || !e.address) continue;
    if (!usable(*e.address, includeLoopback)) continue;
    if (std::find(out.begin(), out.end(), *e.address) != out.end()) continue;
    out.push_back(*e.address);
  }
  // The partition must be stable, or the system's order within each family would be lost.
  std::stable_partition(out.begin(), out.end(), [](const base::IpAddress& ip) { return ip.is_v4(); });
  return out;
}

std::expected<std::vector<base::IpAddress>, int> interfaceAddresses(bool includeLoopback) {
  ifaddrs* raw = nullptr;
  if (getifaddrs(&raw) != 0) return std::unexpected(errno);
  const std::unique_ptr<ifaddrs, IfaddrsFree> list(raw);
  std::vector<InterfaceEntry> entries;
  for (const ifaddrs* it = list.get(); it != nullptr; it = it->ifa_next) {
    InterfaceEntry e;
    e.flags = it->ifa_flags;
    // An entry of another family keeps hasAddress true with no address set, and usableAddresses
    // skips it.
    e.hasAddress = it->ifa_addr != nullptr;
    if (it->ifa_addr != nullptr) {
      const auto family = it->ifa_addr->sa_family;
      const socklen_t length = family == AF_INET ? sizeof(sockaddr_in) : sizeof(sockaddr_in6);
      if (family == AF_INET || family == AF_INET6) {
        if (auto address = base::socketAddressFromSockaddr(it->ifa_addr, length)) {
          auto ip = address->address();
          if (ip.is_v6()) {
            auto v6 = ip.to_v6();
            v6.scope_id(0);  // scope dropped
            ip = v6;
          }
          e.address = ip;
        }
      }
    }
    entries.push_back(e);
  }
  return usableAddresses(entries, includeLoopback);
}

}  // namespace halvern::browser_webrtc
