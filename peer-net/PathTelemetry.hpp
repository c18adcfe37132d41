#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/Json.hpp"
#include "peer-link/PeerLinkConnectionStats.hpp"
#include "peer-link/PeerLinkPathSnapshot.hpp"
#include "peer-net/AddressClass.hpp"

namespace halvern::peer_net {

// The program's record of how a connection runs now: the selected path's
// route, class, round-trip time and MTU, the path counts and the counters.
struct PathTelemetry {
  enum class Route { direct, relay, none };

  Route route = Route::none;
  std::optional<AddressClass> directClass;
  std::optional<std::string> relayURL;
  std::optional<double> rttMillis;
  std::optional<int64_t> mtu;
  int64_t openPaths = 0;
  bool directPathOpen = false;
  int64_t pathChanges = 0;
  std::optional<Route> previousRoute;
  int64_t lostPackets = 0;
  int64_t sentDatagrams = 0;
  int64_t receivedDatagrams = 0;

  // From a path list and the connection's counters (zeros when absent).
  [[nodiscard]] static PathTelemetry fromPaths(const std::vector<peer_link::PeerLinkPathSnapshot>& paths,
                                               const std::optional<peer_link::PeerLinkConnectionStats>& stats,
                                               int64_t pathChanges, std::optional<Route> previousRoute);

  // "none", "relay", "direct" or "direct <class>".
  [[nodiscard]] std::string summary() const;
  // "route=… [via=…] [rtt=…ms] paths=… direct=open|none changes=… [previous=…] lost=…".
  [[nodiscard]] std::string logLine() const;

  friend bool operator==(const PathTelemetry&, const PathTelemetry&) = default;

  [[nodiscard]] base::Json toJson() const;
  [[nodiscard]] static base::JsonResult<PathTelemetry> fromJson(const base::Json& json);
};

[[nodiscard]] std::string_view rawText(PathTelemetry::Route route);

// The route of one path: relay, else direct for an IP path, else none.
[[nodiscard]] PathTelemetry::Route routeOf(const peer_link::PeerLinkPathSnapshot& path);

}  // namespace halvern::peer_net
