#pragma once

// The reconnect back-off of the server link: delays of 1, 2, 4, ... s up to
// a cap, each times a factor from 0.8 to 1.2, and back to the first delay
// after a connection that stayed up long enough. Times in seconds.

namespace halvern::halvern_host::server {

struct Backoff {
  double initial = 1;
  double cap = 30;
  double healthyAfter = 30;
  double current = 1;

  Backoff() = default;
  Backoff(double initial, double cap, double healthyAfter)
      : initial(initial), cap(cap), healthyAfter(healthyAfter), current(initial) {}
  bool operator==(const Backoff&) const = default;

  // The wait before the next attempt, given how long the last one lasted and
  // a number from 0 to 1 inclusive; advances `current`.
  [[nodiscard]] double next(double afterUptime, double unit) {
    const double base = afterUptime >= healthyAfter ? initial : current;
    current = base * 2 < cap ? base * 2 : cap;
    return base * (0.8 + 0.4 * unit);
  }
};

}  // namespace halvern::halvern_host::server
