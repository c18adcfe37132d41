/*
 * Reads two system clocks in microseconds, with the clock classes passing through to the free
 * functions.
 */
#include "base/Clock.hpp"

#include <time.h>

namespace halvern::base {
namespace {

uint64_t readMicros(clockid_t id) {
  timespec ts{};
  clock_gettime(id, &ts);
  // Division drops the part below a microsecond: 1,999 ns counts as 1.
  return static_cast<uint64_t>(ts.tv_sec) * 1'000'000u + static_cast<uint64_t>(ts.tv_nsec) / 1'000u;
}

}  // namespace

uint64_t uptimeMicros() { return readMicros(CLOCK_MONOTONIC); }
uint64_t continuousMicros() { return readMicros(CLOCK_BOOTTIME); }

uint64_t UptimeClock::nowMicros() const { return uptimeMicros(); }
uint64_t ContinuousClock::nowMicros() const { return continuousMicros(); }

}  // namespace halvern::base
