#pragma once

#include <cstdint>

#include "HostControl/Date.hpp"
#include "base/Clock.hpp"

namespace halvern::agent::access {

// Dates for the access manager's time limits: the wall-clock date taken once
// at construction, moved on by a continuous clock (one that counts the time
// the machine sleeps and never jumps when the wall clock is set). A guest's
// window therefore neither stretches over a sleep nor moves when someone
// changes the clock. `continuous` outlives this object. Thread-safe.
class ContinuousDateClock {
 public:
  ContinuousDateClock(host_control::Date wallNow, const base::Clock& continuous)
      : startDate_(wallNow), continuous_(continuous), startMicros_(continuous.nowMicros()) {}

  [[nodiscard]] host_control::Date now() const {
    const uint64_t micros = continuous_.nowMicros();
    const uint64_t elapsed = micros >= startMicros_ ? micros - startMicros_ : 0;
    return startDate_ + static_cast<double>(elapsed) / 1e6;
  }

 private:
  host_control::Date startDate_;
  const base::Clock& continuous_;  // not owned
  uint64_t startMicros_;
};

}  // namespace halvern::agent::access
