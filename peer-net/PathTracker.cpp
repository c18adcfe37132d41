/*
 * Compares each report's selected path with the last known one by id.
 */
#include "peer-net/PathTracker.hpp"

#include <algorithm>

namespace halvern::peer_net {

bool PathTracker::observe(const std::vector<peer_link::PeerLinkPathSnapshot>& paths) {
  auto selected = std::find_if(paths.begin(), paths.end(), [](const auto& p) { return p.isSelected; });
  if (selected == paths.end()) {
    // selectedID survives the gap: A, none, A counts no change, while A, none, B counts one.
    route = PathTelemetry::Route::none;
    return false;
  }
  const auto now = routeOf(*selected);
  bool changed = false;
  // The first path ever seen is no change.
  if (selectedID && *selectedID != selected->id) {
    ++changes;
    previousRoute = selectedRoute;
    changed = true;
  }
  selectedID = selected->id;
  selectedRoute = now;
  route = now;
  return changed;
}

}  // namespace halvern::peer_net
