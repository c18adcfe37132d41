#pragma once

#include <limits>
#include <optional>

namespace halvern::media_transport::detail {

// Time (ms) since an optional moment; an absent moment lies infinitely far
// back, so "at least X since" holds for it.
inline double elapsedSince(const std::optional<double>& moment, double now) {
  return moment ? now - *moment : std::numeric_limits<double>::infinity();
}

}  // namespace halvern::media_transport::detail
