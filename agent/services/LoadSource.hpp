#pragma once

#include "agent/services/LoadReport.hpp"

namespace halvern::agent::services {

// The machine's load: cumulative counters and instant readings. Not
// thread-safe: its owner calls it from one queue, counters() before
// instant() within one sample.
class LoadSource {
 public:
  virtual ~LoadSource() = default;
  [[nodiscard]] virtual LoadCounters counters() = 0;
  // Its link speed is the one the latest counters() found.
  [[nodiscard]] virtual LoadInstant instant() = 0;
};

}  // namespace halvern::agent::services
