/*
 * Folds the entries of getifaddrs into one record per interface, and separately picks the
 * interface of the default IPv4 route. systemInterfaces fetches the live list and passes it to
 * interfacesFrom, which only reads it and leaves freeing to the caller. primaryInterface parses
 * the kernel's route table as text.
 */
#include "agent/services/linux/SystemInterfaces.hpp"

#include <linux/if_packet.h>
#include <net/if.h>
#include <netinet/in.h>

#include <fstream>
#include <limits>
#include <memory>
#include <sstream>

#include "agent/services/linux/SysfsText.hpp"

namespace halvern::agent::services {

std::vector<InterfaceRecord> interfacesFrom(const ifaddrs* list) {
  std::vector<InterfaceRecord> records;
  for (const ifaddrs* entry = list; entry; entry = entry->ifa_next) {
    if (!entry->ifa_name || !entry->ifa_addr) continue;
    if (!(entry->ifa_flags & IFF_UP) || (entry->ifa_flags & IFF_LOOPBACK)) continue;
    // An interface has one entry per address, so eth0 may come up for its link, IPv4 and IPv6
    // addresses. The record is looked up anew each time because emplace_back can move the earlier
    // ones.
    InterfaceRecord* record = nullptr;
    for (auto& r : records) {
      if (r.name == entry->ifa_name) record = &r;
    }
    if (!record) record = &records.emplace_back(InterfaceRecord{entry->ifa_name, std::nullopt, std::nullopt});
    const int family = entry->ifa_addr->sa_family;
    // On Linux ifa_broadaddr shares its storage with the point-to-point peer address, so it is a
    // broadcast address only when IFF_BROADCAST is set.
    if (family == AF_INET && (entry->ifa_flags & IFF_BROADCAST) && entry->ifa_broadaddr &&
        entry->ifa_broadaddr->sa_family == AF_INET) {
      const auto* broadcast = reinterpret_cast<const sockaddr_in*>(entry->ifa_broadaddr);
      record->broadcast = IPv4{broadcast->sin_addr.s_addr};
    } else if (family == AF_PACKET) {
      const auto* link = reinterpret_cast<const sockaddr_ll*>(entry->ifa_addr);
      // Link addresses of other lengths leave mac unset.
      if (link->sll_halen == 6) record->mac = MACAddress::fromBytes({link->sll_addr, 6});
    }
  }
  return records;
}

std::vector<InterfaceRecord> systemInterfaces() {
  ifaddrs* list = nullptr;
  if (::getifaddrs(&list) != 0) return {};
  const std::unique_ptr<ifaddrs, decltype(&::freeifaddrs)> owned(list, &::freeifaddrs);
  return interfacesFrom(list);
}

std::optional<std::string> primaryInterface(const std::filesystem::path& root) {
  std::ifstream in(sysfs::under(root, "/proc/net/route"));
  if (!in) return std::nullopt;
  std::string line;
  std::getline(in, line);  // the header
  std::optional<std::string> best;
  long bestMetric = std::numeric_limits<long>::max();
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    std::string name, destination, gateway, flags, refcnt, use, metric, mask;
    if (!(fields >> name >> destination >> gateway >> flags >> refcnt >> use >> metric >> mask)) continue;
    if (destination != "00000000" || mask != "00000000") continue;
    long value = 0;
    try {
      // The metric is decimal, while the flags are hexadecimal.
      value = std::stol(metric);
      // The route must be up (RTF_UP).
      if ((std::stol(flags, nullptr, 16) & 0x1) == 0) continue;
    } catch (...) {
      continue;
    }
    // Strictly lower, so the route listed first wins a tie.
    if (value < bestMetric) {
      bestMetric = value;
      best = name;
    }
  }
  return best;
}

}  // namespace halvern::agent::services
