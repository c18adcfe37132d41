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

bool usable(const IpAddress& ip, bool includeLoopback) {
  const auto b = ip.bytes();
  if (ip.isV4()) {
    if (b[0] == 0 && b[1] == 0 && b[2] == 0 && b[3] == 0) return false;
    if (b[0] == 169 && b[1] == 254) return false;
    if (b[0] == 127) return includeLoopback;
    return true;
  }
  if ((b[0] & 0xE0) == 0x20) return true;  // global unicast
  return includeLoopback && ip.isLoopback();
}

struct IfaddrsFree {
  void operator()(ifaddrs* list) const { freeifaddrs(list); }
};

}  // namespace

std::vector<IpAddress> usableAddresses(std::span<const InterfaceEntry> entries, bool includeLoopback) {
  std::vector<IpAddress> out;
  for (const auto& e : entries) {
    if ((e.flags & IFF_UP) == 0) continue;
    if ((e.flags & IFF_LOOPBACK) != 0 && !includeLoopback) continue;
    if (!e.hasAddress || !e.address) continue;
    if (!usable(*e.address, includeLoopback)) continue;
    if (std::find(out.begin(), out.end(), *e.address) != out.end()) continue;
    out.push_back(*e.address);
  }
  std::stable_partition(out.begin(), out.end(), [](const IpAddress& ip) { return ip.isV4(); });
  return out;
}

std::expected<std::vector<IpAddress>, int> interfaceAddresses(bool includeLoopback) {
  ifaddrs* raw = nullptr;
  if (getifaddrs(&raw) != 0) return std::unexpected(errno);
  const std::unique_ptr<ifaddrs, IfaddrsFree> list(raw);
  std::vector<InterfaceEntry> entries;
  for (const ifaddrs* it = list.get(); it != nullptr; it = it->ifa_next) {
    InterfaceEntry e;
    e.flags = it->ifa_flags;
    e.hasAddress = it->ifa_addr != nullptr;
    if (it->ifa_addr != nullptr) {
      const auto family = it->ifa_addr->sa_family;
      const socklen_t length = family == AF_INET ? sizeof(sockaddr_in) : sizeof(sockaddr_in6);
      if (family == AF_INET || family == AF_INET6) {
        if (auto address = SocketAddress::fromSockaddr(it->ifa_addr, length)) e.address = address->ip;  // scope dropped
      }
    }
    entries.push_back(e);
  }
  return usableAddresses(entries, includeLoopback);
}

}  // namespace halvern::browser_webrtc
