/*
 * Converts durations in seconds to clock microseconds and adds them to a time without wrapping.
 */
#include "admission/PairingTiming.hpp"

#include <cmath>
#include <limits>

namespace halvern::admission {

uint64_t pairingMicros(double seconds) {
  if (!(seconds > 0)) return 0;  // also NaN
  const double micros = std::round(seconds * 1e6);
  // The bound is 2^64, the first double too large for uint64_t; casting it would be undefined.
  if (micros >= 18446744073709551616.0) return std::numeric_limits<uint64_t>::max();
  return static_cast<uint64_t>(micros);
}

uint64_t pairingDeadline(uint64_t now, double seconds) {
  const uint64_t span = pairingMicros(seconds);
  return now > std::numeric_limits<uint64_t>::max() - span ? std::numeric_limits<uint64_t>::max() : now + span;
}

}  // namespace halvern::admission
