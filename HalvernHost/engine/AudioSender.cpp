/*
 * Works out the bit rate set aside for sound.
 */
#include "HalvernHost/engine/AudioSender.hpp"

#include <algorithm>
#include <cmath>

namespace halvern::halvern_host::engine {

namespace {
constexpr double kOverheadBitsPerSecond = 59'200;
}

double audioReserve(const AudioSender& sender) {
  if (sender.starved()) {
    return 0;
  }
  const double budget = sender.budgetBitrate();
  // The negated comparison also catches NaN.
  if (!(budget > 0) || !std::isfinite(budget)) {
    return 0;
  }
  // A budget of 64,000 with redundancy 1 gives 64,000 * 2 + 59,200 = 187,200.
  return budget * (std::max(sender.redundancy(), 0) + 1) + kOverheadBitsPerSecond;
}

}  // namespace halvern::halvern_host::engine
