#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/Json.hpp"

namespace halvern::peer_net {

// How a peer endpoint meets the network before it is bound.
struct NetworkConfig {
  struct Relay {
    // The QUIC port of the system's own relay servers.
    static constexpr uint16_t ownQuicPort = 7842;

    std::string url;
    std::optional<uint16_t> quicPort;

    // A relay whose QUIC port is ownQuicPort when usesOwnQuicPort holds.
    [[nodiscard]] static Relay own(std::string url);
    // https on a host that is not loopback and not under ".localhost".
    [[nodiscard]] static bool usesOwnQuicPort(std::string_view url);

    friend bool operator==(const Relay&, const Relay&) = default;
  };

  enum class MeasurementPath { relayOnly, ipv4Loopback, ipv6Loopback };

  std::vector<Relay> relays;  // empty: no relay at all
  bool ipv6 = true;
  bool portMapping = false;
  bool prefersPrivatePaths = true;
  std::optional<MeasurementPath> measurementPath;  // loopback endpoints only

  [[nodiscard]] static NetworkConfig directOnly();
  [[nodiscard]] static NetworkConfig ownRelays(std::vector<Relay> relays, bool ipv6);
  [[nodiscard]] static NetworkConfig ownRelays(const std::vector<std::string>& urls, bool ipv6);
  [[nodiscard]] static NetworkConfig builtIn(std::string_view server, bool ipv6);
  [[nodiscard]] static std::vector<std::string> builtInRelayURLs(std::string_view server);
  [[nodiscard]] static const std::vector<std::string>& productionRelayURLs();
  // The host label of the relay beside a local development server.
  static constexpr std::string_view developmentRelayLabel = "relay";

  friend bool operator==(const NetworkConfig&, const NetworkConfig&) = default;

  [[nodiscard]] base::Json toJson() const;
  [[nodiscard]] static base::JsonResult<NetworkConfig> fromJson(const base::Json& json);
};

[[nodiscard]] std::string_view rawText(NetworkConfig::MeasurementPath path);

}  // namespace halvern::peer_net
