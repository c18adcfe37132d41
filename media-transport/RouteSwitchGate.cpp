/*
 * Sorts each route report into a switch to hand on now, a wait before asking again, or nothing to
 * do when the route is already applied.
 */
#include "media-transport/RouteSwitchGate.hpp"

namespace halvern::media_transport {

RouteSwitchGate::Decision RouteSwitchGate::decide(std::optional<TransportRoute> route, double nowMillis) {
  const auto apply = [&] {
    applied = route;
    switches += 1;
    return Decision{route, std::nullopt};
  };
  // Each relay report restarts the hold: direct at 0 ms, relay at 1000 and direct again at 1200
  // switches no earlier than 2700.
  if (route == TransportRoute::relay) directSince.reset();
  if (!applied) return apply();
  if (route == applied) return {};
  if (route != TransportRoute::direct) return apply();
  if (!directSince) directSince = nowMillis;
  const double elapsed = nowMillis - *directSince;
  if (elapsed >= holdMillis) return apply();
  return Decision{std::nullopt, holdMillis - elapsed};
}

}  // namespace halvern::media_transport
