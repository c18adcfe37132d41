#pragma once

// Runs tasks one at a time, in order: at once (soon, never inside post) or
// when the monotonic clock reaches a time in ns. Tasks may post more.

#include <cstdint>
#include <functional>

namespace halvern::agent::services {

class SerialScheduler {
 public:
  virtual ~SerialScheduler() = default;
  virtual void post(std::function<void()> task) = 0;
  virtual void postAt(uint64_t uptimeNanos, std::function<void()> task) = 0;
};

}  // namespace halvern::agent::services
