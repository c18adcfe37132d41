#pragma once

// ICE server URLs (stun: and turn: only, UDP only), their resolution into
// numeric address texts, and the refresh delay of the settings' lifetime.

#include <utility>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "HalvernHost/server/NetworkSettings.hpp"
#include "HalvernHost/server/RelayAllowlist.hpp"

namespace halvern::halvern_host::server::IceServers {

enum class Scheme { stun, turn };

struct Location {
  Scheme scheme = Scheme::stun;
  std::string host;  // as written, case kept; IPv6 without brackets
  uint16_t port = 3478;
  bool operator==(const Location&) const = default;
};

// One TURN server as the browser side takes it.
struct TurnServer {
  std::string address;
  std::string username;
  std::string credential;
  bool operator==(const TurnServer&) const = default;
};

struct Resolved {
  std::vector<std::string> stun;
  std::vector<TurnServer> turn;
  bool operator==(const Resolved&) const = default;
};
inline const Resolved none{};

// Host name to numeric address texts; awaited one call at a time.
using Resolver = std::function<boost::asio::awaitable<std::vector<std::string>>(std::string host)>;

[[nodiscard]] std::optional<Location> parse(std::string_view url);
// "192.0.2.7:3478", "[2001:db8::7]:3478".
[[nodiscard]] std::string address(std::string_view host, uint16_t port);
// Parses, filters by the allowlist and resolves every URL in order.
[[nodiscard]] boost::asio::awaitable<Resolved> resolve(NetworkSettings settings, RelayAllowlist allowlist,
                                                       Resolver resolver);
// Seconds until the settings should be fetched again.
[[nodiscard]] double refreshDelay(std::optional<int64_t> ttl);
// getaddrinfo on `blocking` (a pool for blocking work), numeric texts
// without zone, first-seen order; never fails.
[[nodiscard]] boost::asio::awaitable<std::vector<std::string>> systemResolve(std::string host,
                                                                             boost::asio::any_io_executor blocking);

}  // namespace halvern::halvern_host::server::IceServers
