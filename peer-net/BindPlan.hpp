#pragma once

#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "peer-net/EndpointMode.hpp"
#include "peer-net/NetError.hpp"
#include "peer-net/NetworkConfig.hpp"

namespace halvern::peer_net {

// What binding asks of the transport, derived from a configuration and a mode.
struct BindPlan {
  enum class Preset { minimal };
  struct Disabled {
    friend bool operator==(const Disabled&, const Disabled&) = default;
  };
  // A non-empty custom relay list, or no relays.
  using Relays = std::variant<std::vector<NetworkConfig::Relay>, Disabled>;

  Preset preset = Preset::minimal;
  Relays relays = Disabled{};
  std::vector<std::string> bindAddresses;  // empty: the transport's default sockets
  bool portMapping = false;
  bool clearsIPTransports = false;
  bool prefersPrivatePaths = true;

  // Fails with invalidNetworkConfig and the broken rule.
  [[nodiscard]] static NetResult<BindPlan> make(const NetworkConfig& network, EndpointMode mode);
  // https, or http on a loopback host.
  [[nodiscard]] static NetResult<void> checkRelayURL(std::string_view url);

  [[nodiscard]] bool relaysDisabled() const { return std::holds_alternative<Disabled>(relays); }

  friend bool operator==(const BindPlan&, const BindPlan&) = default;
};

}  // namespace halvern::peer_net
