#pragma once

#include <cstdint>
#include <utility>

namespace halvern::halvern_host::engine {

// A picture reduced by `scale`: unchanged for 1 or more; otherwise each side
// truncated, at least 64 and even above that. A scale that is not a number
// or not above 0 is taken as the smallest reduction (every side 64).
[[nodiscard]] std::pair<int, int> scaledPictureSize(int width, int height, double scale);

// Converts a double to an integer type without undefined behaviour: NaN and
// values below `low` give `low`, values above `high` give `high`, others
// are truncated toward zero.
[[nodiscard]] int64_t clampedInteger(double value, int64_t low, int64_t high);

}  // namespace halvern::halvern_host::engine
