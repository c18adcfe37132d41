/*
 * Checks a network configuration and turns it into the settings for binding an endpoint. Relays
 * are checked first, whatever the mode, so a bad relay fails even a loopback plan. Without a
 * measurement path the mode decides the sockets; with one, the path does, and only loopback mode
 * is accepted.
 */
#include "peer-net/BindPlan.hpp"

#include <set>

#include "peer-net/detail/UrlParts.hpp"

namespace halvern::peer_net {

NetResult<void> BindPlan::checkRelayURL(std::string_view url) {
  auto parts = detail::UrlParts::parse(url);
  if (!parts || parts->scheme.empty() || parts->host.empty()) {
    return netFailure(NetError::invalidNetworkConfig("not a relay URL: " + std::string(url)));
  }
  const std::string scheme = detail::lowercased(parts->scheme);
  if (scheme == "https") return {};
  const std::string host = detail::lowercased(parts->host);
  // The IPv6 loopback host is accepted with or without its brackets.
  if (scheme == "http" && (host == "localhost" || host == "127.0.0.1" || host == "::1" || host == "[::1]")) return {};
  return netFailure(NetError::invalidNetworkConfig("relay URL must be https: " + std::string(url)));
}

NetResult<BindPlan> BindPlan::make(const NetworkConfig& network, EndpointMode mode) {
  std::set<std::string> seen;
  for (const auto& relay : network.relays) {
    if (auto ok = checkRelayURL(relay.url); !ok) return std::unexpected(ok.error());
    // insert reports false for a URL already in the set; the text is compared exactly as written.
    if (!seen.insert(relay.url).second) {
      return netFailure(NetError::invalidNetworkConfig("relay listed twice: " + relay.url));
    }
  }
  BindPlan plan;
  if (!network.relays.empty()) plan.relays = network.relays;
  plan.prefersPrivatePaths = true;
  using Path = NetworkConfig::MeasurementPath;
  if (!network.measurementPath) {
    if (mode == EndpointMode::loopback) {
      plan.bindAddresses = {"127.0.0.1:0", "[::1]:0"};
    } else {
      // With IPv6 on, the list stays empty. With it off, IPv4 listens on all interfaces and IPv6
      // is held to loopback.
      if (!network.ipv6) plan.bindAddresses = {"0.0.0.0:0", "[::1]:0"};
      plan.portMapping = network.portMapping;
    }
    return plan;
  }
  if (mode != EndpointMode::loopback) {
    return netFailure(NetError::invalidNetworkConfig("a measurement path is for loopback test endpoints only"));
  }
  // Drops the default sockets so that only the path under measurement remains; relay-only adds no
  // address and therefore needs a relay.
  plan.clearsIPTransports = true;
  switch (*network.measurementPath) {
    case Path::relayOnly:
      if (network.relays.empty()) return netFailure(NetError::invalidNetworkConfig("relay-only without a relay"));
      break;
    case Path::ipv4Loopback:
      plan.bindAddresses = {"127.0.0.1:0"};
      break;
    case Path::ipv6Loopback:
      plan.bindAddresses = {"[::1]:0"};
      break;
  }
  return plan;
}

}  // namespace halvern::peer_net
