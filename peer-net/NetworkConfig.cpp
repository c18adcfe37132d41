/*
 * Derives relay lists from server addresses, settles each relay's QUIC port and converts the whole
 * configuration to and from JSON. builtIn() gets relay URLs for a server, the ownRelays() overload
 * for strings passes each through Relay::own(), and the result becomes a NetworkConfig with port
 * mapping off. Reading stops at the first bad member and returns its error, so a caller never
 * receives a half-filled configuration.
 */
#include "peer-net/NetworkConfig.hpp"

#include "peer-net/detail/UrlParts.hpp"

namespace halvern::peer_net {

std::string_view rawText(NetworkConfig::MeasurementPath path) {
  switch (path) {
    case NetworkConfig::MeasurementPath::relayOnly:
      return "relayOnly";
    case NetworkConfig::MeasurementPath::ipv4Loopback:
      return "ipv4Loopback";
    case NetworkConfig::MeasurementPath::ipv6Loopback:
      return "ipv6Loopback";
  }
  return "relayOnly";
}

bool NetworkConfig::Relay::usesOwnQuicPort(std::string_view url) {
  auto parts = detail::UrlParts::parse(url);
  if (!parts || detail::lowercased(parts->scheme) != "https") return false;
  const std::string host = detail::lowercased(parts->host);
  // The host is lowercased by now, so LocalHost matches too. Both spellings of the IPv6 loopback
  // are listed, so the test holds whether or not the parser keeps the brackets.
  if (host.empty() || host == "localhost" || host == "127.0.0.1" || host == "::1" || host == "[::1]") return false;
  return !host.ends_with(".localhost");
}

NetworkConfig::Relay NetworkConfig::Relay::own(std::string url) {
  Relay relay{std::move(url), std::nullopt};
  // Tests relay.url and not the parameter, which has been moved from by this point.
  if (usesOwnQuicPort(relay.url)) relay.quicPort = ownQuicPort;
  return relay;
}

NetworkConfig NetworkConfig::directOnly() { return NetworkConfig{{}, true, false, true, std::nullopt}; }

// Takes the relays as given, so one without a quicPort stays without; the overload for URL strings
// is the one that derives ports.
NetworkConfig NetworkConfig::ownRelays(std::vector<Relay> relays, bool ipv6) {
  return NetworkConfig{std::move(relays), ipv6, false, true, std::nullopt};
}

NetworkConfig NetworkConfig::ownRelays(const std::vector<std::string>& urls, bool ipv6) {
  std::vector<Relay> relays;
  for (const auto& url : urls) relays.push_back(Relay::own(url));
  return ownRelays(std::move(relays), ipv6);
}

NetworkConfig NetworkConfig::builtIn(std::string_view server, bool ipv6) {
  return ownRelays(builtInRelayURLs(server), ipv6);
}

const std::vector<std::string>& NetworkConfig::productionRelayURLs() {
  static const std::vector<std::string> urls = {"https://relay.halvern.example/"};
  return urls;
}

std::vector<std::string> NetworkConfig::builtInRelayURLs(std::string_view server) {
  auto parts = detail::UrlParts::parse(server);
  if (!parts) return productionRelayURLs();
  std::string host = detail::lowercased(parts->host);
  if (host.empty()) return productionRelayURLs();
  // A fully qualified name may end in a dot. Dropping it lets the suffix test below match and
  // keeps the dot out of the built URL.
  if (host.ends_with(".")) host.pop_back();
  if (detail::lowercased(parts->scheme) == "https" && host.starts_with("api.") && host.ends_with(".localhost")) {
    std::string url = "https://" + std::string(developmentRelayLabel) + "." + host.substr(4);
    if (parts->port) url += ":" + std::to_string(*parts->port);
    return {url};
  }
  return productionRelayURLs();
}

base::Json NetworkConfig::toJson() const {
  base::Json json = base::Json::object();
  base::Json list = base::Json::array();
  for (const auto& relay : relays) {
    base::Json r = base::Json::object();
    r["url"] = relay.url;
    base::putOptional(r, "quicPort", relay.quicPort);
    list.push_back(std::move(r));
  }
  json["relays"] = std::move(list);
  json["ipv6"] = ipv6;
  json["portMapping"] = portMapping;
  json["prefersPrivatePaths"] = prefersPrivatePaths;
  if (measurementPath) json["measurementPath"] = std::string(rawText(*measurementPath));
  return json;
}

base::JsonResult<NetworkConfig> NetworkConfig::fromJson(const base::Json& json) {
  auto object = base::JsonObject::of(json);
  if (!object) return std::unexpected(object.error());
  auto relaysJson = object->member("relays");
  if (!relaysJson) return std::unexpected(relaysJson.error());
  if (!(*relaysJson)->is_array()) return std::unexpected(base::JsonError::typeMismatch("relays", "array"));
  NetworkConfig config;
  for (const auto& element : **relaysJson) {
    auto relay = base::JsonObject::of(element, "relays");
    if (!relay) return std::unexpected(relay.error());
    auto url = relay->required<std::string>("url");
    if (!url) return std::unexpected(url.error());
    auto port = relay->optional<uint16_t>("quicPort");
    if (!port) return std::unexpected(port.error());
    config.relays.push_back(Relay{std::move(*url), *port});
  }
  auto ipv6 = object->required<bool>("ipv6");
  if (!ipv6) return std::unexpected(ipv6.error());
  config.ipv6 = *ipv6;
  // An optional member arrives as a result around an optional: a failed result is an error, while
  // an absent member takes the default. The defaults here and for prefersPrivatePaths must stay
  // equal to the struct's initializers.
  auto mapping = object->optional<bool>("portMapping");
  if (!mapping) return std::unexpected(mapping.error());
  config.portMapping = mapping->value_or(false);
  auto prefers = object->optional<bool>("prefersPrivatePaths");
  if (!prefers) return std::unexpected(prefers.error());
  config.prefersPrivatePaths = prefers->value_or(true);
  auto path = object->optional<std::string>("measurementPath");
  if (!path) return std::unexpected(path.error());
  if (*path) {
    bool known = false;
    // Comparing with rawText keeps reading and writing on the same spellings. A new enumerator has
    // to join this list, or its text is rejected as corrupted.
    for (auto p : {MeasurementPath::relayOnly, MeasurementPath::ipv4Loopback, MeasurementPath::ipv6Loopback}) {
      if (rawText(p) == **path) {
        config.measurementPath = p;
        known = true;
      }
    }
    if (!known) return std::unexpected(base::JsonError::corrupted("measurementPath", "unknown measurement path"));
  }
  return config;
}

}  // namespace halvern::peer_net
