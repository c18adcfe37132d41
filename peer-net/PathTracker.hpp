#pragma once

#include <optional>
#include <string>
#include <vector>

#include "peer-link/PeerLinkPathSnapshot.hpp"
#include "peer-net/PathTelemetry.hpp"

namespace halvern::peer_net {

// Follows a connection's selected path from one report to the next and
// counts how often it changed.
struct PathTracker {
  std::optional<std::string> selectedID;
  PathTelemetry::Route selectedRoute = PathTelemetry::Route::none;
  PathTelemetry::Route route = PathTelemetry::Route::none;
  int64_t changes = 0;
  std::optional<PathTelemetry::Route> previousRoute;

  // True when another path than the last known one is now selected; a
  // report without a selected path only sets the route to none.
  bool observe(const std::vector<peer_link::PeerLinkPathSnapshot>& paths);

  friend bool operator==(const PathTracker&, const PathTracker&) = default;
};

}  // namespace halvern::peer_net
