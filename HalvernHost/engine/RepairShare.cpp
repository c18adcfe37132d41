/*
 * Turns running byte totals into a smoothed ratio of repair and resent bytes to frame bytes. An
 * update diffs the totals against those of the previous call, feeds two averages, and returns one
 * of them by how recently the path was limited.
 */
#include "HalvernHost/engine/RepairShare.hpp"

#include <algorithm>

namespace halvern::halvern_host::engine {

namespace {
// The weights 0.3 and 0.7 sum to 1, so a constant ratio of 0.1 converges to 0.1.
constexpr double kExtraWeight = 0.3;
constexpr double kKeep = 0.7;
constexpr double kLimitedWindowMillis = 5'000;
}  // namespace

RepairShare::Sample RepairShare::update(int64_t bytesSent, int64_t repairBytesSent, int64_t bytesRetransmitted,
                                        bool pathLimited, double bitrate, double nowMillis) {
  const int64_t frames = bytesSent - repairBytesSent;
  const int64_t extra = repairBytesSent + bytesRetransmitted;
  if (pathLimited) {
    limitedAt = nowMillis;
  }
  const int64_t previousFrames = frameBytes;
  const int64_t previousExtra = extraBytes;
  const auto previousMillis = lastMillis;
  frameBytes = frames;
  extraBytes = extra;
  lastMillis = nowMillis;
  const double newFrames = static_cast<double>(frames - previousFrames);
  if (!(newFrames >= 1)) {
    return Sample{0, true};
  }
  // Bits per second times 0.125 gives bytes: 8,000,000 bit/s over 100 ms is a budget of 100,000
  // bytes. The first update has no elapsed time, so its budget is 0.
  const double budget = previousMillis ? std::max(nowMillis - *previousMillis, 0.0) *
                                             (bitrate > 0 ? bitrate * 0.125 : 0.0) / 1'000
                                       : 0.0;
  const double sampleExtra = std::max(static_cast<double>(extra - previousExtra), 0.0) * kExtraWeight;
  ofFrames = sampleExtra / newFrames + ofFrames * kKeep;
  ofBudget = sampleExtra / std::max(budget, newFrames) + ofBudget * kKeep;
  const bool recentlyLimited = limitedAt && nowMillis - *limitedAt < kLimitedWindowMillis;
  return Sample{recentlyLimited ? ofFrames : ofBudget, false};
}

}  // namespace halvern::halvern_host::engine
