/*
 * Holds the machine's addresses as a set of canonical texts and tests other addresses against it.
 * Both the stored and the queried texts pass through canonicalAddress(), so two spellings of one
 * address compare equal as strings. current() fills the set from the system's interfaces; if they
 * cannot be listed the set is empty and only loopback matches.
 */
#include "HalvernHost/server/LocalAddresses.hpp"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netdb.h>
#include <sys/socket.h>

#include <algorithm>

namespace halvern::halvern_host::server {

std::optional<std::string> canonicalAddress(std::string_view text) {
  std::string s(text.substr(0, text.find('%')));
  char out[INET6_ADDRSTRLEN];
  in_addr v4{};
  if (s.find(':') == std::string::npos) {
    if (::inet_pton(AF_INET, s.c_str(), &v4) != 1) return std::nullopt;
    // Printing the parsed bytes again gives the one spelling: further down, "0:0:0:0:0:0:0:1"
    // comes out as "::1".
    return std::string(::inet_ntop(AF_INET, &v4, out, sizeof out));
  }
  in6_addr v6{};
  if (::inet_pton(AF_INET6, s.c_str(), &v6) != 1) return std::nullopt;
  return std::string(::inet_ntop(AF_INET6, &v6, out, sizeof out));
}

LocalAddresses::LocalAddresses(const std::vector<std::string>& texts) {
  for (const std::string& t : texts) {
    if (auto c = canonicalAddress(t)) addresses.insert(std::move(*c));
  }
}

bool LocalAddresses::contains(std::string_view text) const {
  const auto c = canonicalAddress(text);
  if (!c) return false;
  return *c == "::1" || c->starts_with("127.") || addresses.contains(*c);
}

bool LocalAddresses::containsAny(const std::vector<std::string>& texts) const {
  return std::any_of(texts.begin(), texts.end(), [this](const std::string& t) { return contains(t); });
}

LocalAddresses LocalAddresses::current() {
  ifaddrs* list = nullptr;
  if (::getifaddrs(&list) != 0) return {};
  std::vector<std::string> texts;
  for (const ifaddrs* i = list; i != nullptr; i = i->ifa_next) {
    // getifaddrs may list an interface without an address, so the pointer is tested before its
    // family is read.
    if (!(i->ifa_flags & IFF_UP) || i->ifa_addr == nullptr) continue;
    const int family = i->ifa_addr->sa_family;
    if (family != AF_INET && family != AF_INET6) continue;
    const socklen_t length = family == AF_INET ? sizeof(sockaddr_in) : sizeof(sockaddr_in6);
    char host[1025];
    if (::getnameinfo(i->ifa_addr, length, host, sizeof host, nullptr, 0, NI_NUMERICHOST) != 0) continue;
    texts.emplace_back(host);
  }
  ::freeifaddrs(list);
  return LocalAddresses(texts);
}

}  // namespace halvern::halvern_host::server
