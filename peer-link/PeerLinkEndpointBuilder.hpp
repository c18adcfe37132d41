#pragma once

#include <cstdint>
#include <string_view>

#include "peer-link/PeerLinkError.hpp"

namespace halvern::peer_link {

// What a bind preset may change on an endpoint while it is being bound. The
// transport hands its builder to the preset once, on its worker thread;
// tests may implement this interface with a recording fake. Takes no
// callbacks; valid only during PeerLinkPreset::apply.
class PeerLinkEndpointBuilder {
 public:
  virtual ~PeerLinkEndpointBuilder() = default;

  // Start from the minimal preset: no relay, no discovery, default sockets.
  virtual void applyMinimalPreset() = 0;
  // Whether the endpoint may ask the local router for a port mapping
  // (recorded; no mapping is requested yet).
  virtual void setPortMapping(bool enabled) = 0;
  // Prefer private (local network) paths over public ones (recorded; with
  // one direct path per connection there is no choice to make yet).
  virtual void preferPrivatePaths(bool prefer) = 0;
  // Connection idle timeout and keep-alive interval, in ms. Refused unless
  // 0 < keepAlive < maxIdle and maxIdle fits in 32 bits of ms.
  [[nodiscard]] virtual PeerLinkResult<void> setTimeouts(uint64_t maxIdleMillis,
                                                         uint64_t keepAliveMillis) = 0;
  // The same plus a path's idle timeout (at most 15 s) and keep-alive. The
  // path values are checked; with one path they are those of the connection.
  [[nodiscard]] virtual PeerLinkResult<void> setTimeouts(uint64_t maxIdleMillis,
                                                         uint64_t keepAliveMillis,
                                                         uint64_t pathMaxIdleMillis,
                                                         uint64_t pathKeepAliveMillis) = 0;
  // Drop the default IP sockets (IPv4 and IPv6 wildcard, any port).
  virtual void clearIpTransports() = 0;
  // Bind a UDP socket now at "host:port" ("[v6]:port"; port 0 for any).
  [[nodiscard]] virtual PeerLinkResult<void> bindAddress(std::string_view address) = 0;
};

// The most a path's idle timeout may be.
inline constexpr uint64_t kPeerLinkPathIdleLimitMillis = 15'000;

}  // namespace halvern::peer_link
