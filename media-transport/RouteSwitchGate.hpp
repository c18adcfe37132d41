#pragma once

#include <cstdint>
#include <optional>

#include "media-transport/TransportRoute.hpp"

namespace halvern::media_transport {

// Debounces the reported route: a move to the relay applies at once, a move
// back to the direct path only after 1.5 s of uninterrupted direct reports.
struct RouteSwitchGate {
  static constexpr double holdMillis = 1500;

  struct Decision {
    std::optional<TransportRoute> apply;    // hand this route to the session now
    std::optional<double> recheckAfter;     // ask again after this many ms
    bool operator==(const Decision&) const = default;
  };

  std::optional<TransportRoute> applied;
  int64_t switches = 0;
  std::optional<double> directSince;  // ms; a direct report pending while relay is applied

  // nowMillis: the monotonic uptime clock in ms.
  [[nodiscard]] Decision decide(std::optional<TransportRoute> route, double nowMillis);
};

}  // namespace halvern::media_transport
