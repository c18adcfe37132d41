/*
 * Computes reduced picture sizes on top of a conversion that clamps where a plain cast would
 * overflow.
 */
#include "HalvernHost/engine/PictureSize.hpp"

#include <cmath>

namespace halvern::halvern_host::engine {

int64_t clampedInteger(double value, int64_t low, int64_t high) {
  if (std::isnan(value) || value <= static_cast<double>(low)) {
    return low;
  }
  // INT64_MAX rounds up to 2^63 as a double, so equality must be caught here too.
  if (value >= static_cast<double>(high)) {
    return high;
  }
  return static_cast<int64_t>(value);
}

std::pair<int, int> scaledPictureSize(int width, int height, double scale) {
  if (scale >= 1.0) {
    return {width, height};
  }
  const auto side = [scale](int dimension) {
    const auto scaled = clampedInteger(scale * dimension, 0, INT32_MAX);
    if (scaled <= 64) {
      return 64;
    }
    // Clearing the lowest bit makes the side even: 0.5 of 1083 is truncated to 541 and becomes
    // 540.
    return static_cast<int>(scaled & ~int64_t{1});
  };
  return {side(width), side(height)};
}

}  // namespace halvern::halvern_host::engine
