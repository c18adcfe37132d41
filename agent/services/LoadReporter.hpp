#pragma once

// Answers the server's load requests as the throttle allows, each answer a
// load report of two counter samples and one instant reading.
//
// Thread rule: request() may be called from any thread; all other work runs
// on the scheduler, which must run one task at a time. `send` and `now` are
// called there. The scheduler and the source outlive the reporter's tasks.

#include <functional>
#include <memory>
#include <optional>

#include "agent/services/LoadSource.hpp"
#include "agent/services/LoadThrottle.hpp"
#include "agent/services/SerialScheduler.hpp"

namespace halvern::agent::services {

class LoadReporter : public std::enable_shared_from_this<LoadReporter> {
 public:
  // `now`: monotonic uptime in ns.
  LoadReporter(SerialScheduler& queue, LoadSource& source, std::function<uint64_t()> now,
               std::function<void(const base::Json&)> send);

  void request();

 private:
  void perform(bool warmUp);
  void sampleWhenDue();
  void sampleAndSend();

  SerialScheduler& queue_;
  LoadSource& source_;
  std::function<uint64_t()> now_;
  std::function<void(const base::Json&)> send_;
  LoadThrottle throttle_;
  std::optional<LoadCounters> previous_;
};

}  // namespace halvern::agent::services
