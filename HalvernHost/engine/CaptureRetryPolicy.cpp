/*
 * Walks up a delay table and stays on its last entry.
 */
#include "HalvernHost/engine/CaptureRetryPolicy.hpp"

#include <algorithm>

namespace halvern::halvern_host::engine {

double CaptureRetryPolicy::nextDelay() {
  // With 6 failures the index is clamped to 5, giving 15 seconds.
  const auto index = static_cast<size_t>(std::clamp<int64_t>(failures, 0, delays.size() - 1));
  if (failures < INT64_MAX) {
    ++failures;
  }
  return delays[index];
}

}  // namespace halvern::halvern_host::engine
