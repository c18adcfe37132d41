#pragma once

// This machine's own numeric addresses (canonical texts: dotted IPv4, the
// shortest IPv6 form without zone or brackets). Loopback always counts.

#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace halvern::halvern_host::server {

// The canonical text of a numeric IPv4 or IPv6 address (an IPv6 zone suffix
// is dropped), or none when the text is not one.
[[nodiscard]] std::optional<std::string> canonicalAddress(std::string_view text);

struct LocalAddresses {
  std::set<std::string> addresses;

  LocalAddresses() = default;
  // Keeps the canonical text of each numeric address, drops the rest.
  explicit LocalAddresses(const std::vector<std::string>& texts);
  bool operator==(const LocalAddresses&) const = default;

  [[nodiscard]] bool contains(std::string_view text) const;
  [[nodiscard]] bool containsAny(const std::vector<std::string>& texts) const;

  // The addresses of every interface that is up (getifaddrs).
  [[nodiscard]] static LocalAddresses current();
};

}  // namespace halvern::halvern_host::server
