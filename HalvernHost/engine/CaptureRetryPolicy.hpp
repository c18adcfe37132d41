#pragma once

#include <array>
#include <cstdint>

namespace halvern::halvern_host::engine {

// Spaces out restarts of a capture that keeps failing to start.
struct CaptureRetryPolicy {
  static constexpr std::array<double, 6> delays{0.5, 1.0, 2.0, 4.0, 8.0, 15.0};  // seconds

  int64_t failures = 0;  // failed attempts since the last success

  bool operator==(const CaptureRetryPolicy&) const = default;

  // The wait before the next attempt, in seconds; counts one more failure.
  double nextDelay();
};

}  // namespace halvern::halvern_host::engine
