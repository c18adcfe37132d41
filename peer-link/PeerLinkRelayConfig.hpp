#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace halvern::peer_link {

// One relay server: its URL and, when it serves QUIC, the UDP port of it.
// An access token is not supported.
struct PeerLinkRelayConfig {
  std::string url;
  std::optional<uint16_t> quicPort;

  friend bool operator==(const PeerLinkRelayConfig&, const PeerLinkRelayConfig&) = default;
};

// An ordered set of relays without duplicate URLs.
class PeerLinkRelayMap {
 public:
  // Fails (false) when the URL is already in the set or is empty.
  [[nodiscard]] bool insert(PeerLinkRelayConfig relay);
  [[nodiscard]] const std::vector<PeerLinkRelayConfig>& relays() const { return relays_; }
  [[nodiscard]] bool empty() const { return relays_.empty(); }

  friend bool operator==(const PeerLinkRelayMap&, const PeerLinkRelayMap&) = default;

 private:
  std::vector<PeerLinkRelayConfig> relays_;
};

// How an endpoint uses relays: not at all, or through a given set.
struct PeerLinkRelayMode {
  struct Disabled {
    friend bool operator==(const Disabled&, const Disabled&) = default;
  };
  std::variant<Disabled, PeerLinkRelayMap> value = Disabled{};

  [[nodiscard]] static PeerLinkRelayMode disabled() { return {}; }
  [[nodiscard]] static PeerLinkRelayMode custom(PeerLinkRelayMap map) { return {std::move(map)}; }
  [[nodiscard]] bool isDisabled() const { return std::holds_alternative<Disabled>(value); }

  friend bool operator==(const PeerLinkRelayMode&, const PeerLinkRelayMode&) = default;
};

}  // namespace halvern::peer_link
