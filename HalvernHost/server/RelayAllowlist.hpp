#pragma once

// Which hosts may serve as ICE servers or peer relays: a list of domains
// (each admitting itself and every name under it) and, for development, the
// loopback names.

#include <string>
#include <string_view>
#include <vector>

namespace halvern::halvern_host::server {

struct RelayAllowlist {
  std::vector<std::string> domains;  // lower-case
  bool allowsLocal = false;

  RelayAllowlist() = default;
  RelayAllowlist(std::vector<std::string> domains, bool allowsLocal);
  bool operator==(const RelayAllowlist&) const = default;

  // The build's relay domain (HALVERN_RELAY_DOMAIN), no local hosts.
  [[nodiscard]] static const RelayAllowlist& production();
  [[nodiscard]] static const RelayAllowlist& current(std::string_view serverHost);

  [[nodiscard]] bool allows(std::string_view host) const;
  // The relay URL texts whose host this list admits, in order.
  [[nodiscard]] std::vector<std::string> filter(const std::vector<std::string>& relays) const;
  // filter(), without repeats; `builtIn` when nothing is left.
  [[nodiscard]] std::vector<std::string> endpointRelays(const std::vector<std::string>& from,
                                                        const std::vector<std::string>& builtIn) const;
};

}  // namespace halvern::halvern_host::server
