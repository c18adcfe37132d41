#pragma once

#include <cstdint>
#include <limits>

namespace halvern::halvern_host::server::detail {

// Time arithmetic that stays defined at the ends of the clock's range:
// sums and differences saturate instead of overflowing.
[[nodiscard]] inline int64_t saturatingAdd(int64_t a, int64_t b) {
  int64_t out = 0;
  if (__builtin_add_overflow(a, b, &out)) {
    return b > 0 ? std::numeric_limits<int64_t>::max() : std::numeric_limits<int64_t>::min();
  }
  return out;
}

// Whole seconds since 1970 of a µs time, rounded toward the past.
[[nodiscard]] constexpr int64_t floorSeconds(int64_t micros) {
  const int64_t q = micros / 1'000'000;
  return (micros % 1'000'000 < 0) ? q - 1 : q;
}

}  // namespace halvern::halvern_host::server::detail
