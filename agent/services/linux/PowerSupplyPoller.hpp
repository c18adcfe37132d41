#pragma once

// Power-source changes by polling <root>/sys/class/power_supply: every
// `interval` ns on the scheduler it reads each supply's type, online,
// present, status and capacity (at most `maxSupplies` supplies, sorted by
// name) and reports when anything differs from the previous reading. The
// first reading is taken in `subscribe`, so a change right after it counts.
//
// Thread rule: `subscribe` and the subscription's destruction may happen on
// any thread; the readings and `changed` run on the scheduler. The
// scheduler outlives its queued tasks.

#include <cstdint>
#include <filesystem>
#include <functional>

#include "agent/services/PowerSourceEvents.hpp"
#include "agent/services/SerialScheduler.hpp"

namespace halvern::agent::services {

class PowerSupplyPoller final : public PowerSourceEvents {
 public:
  static constexpr uint64_t defaultInterval = 5'000'000'000;  // ns
  static constexpr size_t maxSupplies = 32;

  // `uptimeNanos`: the scheduler's clock.
  PowerSupplyPoller(SerialScheduler& queue, std::function<uint64_t()> uptimeNanos, std::filesystem::path root = "/",
                    uint64_t interval = defaultInterval)
      : queue_(queue), uptime_(std::move(uptimeNanos)), root_(std::move(root)), interval_(interval) {}

  [[nodiscard]] std::unique_ptr<Subscription> subscribe(std::function<void()> changed) override;

 private:
  SerialScheduler& queue_;
  std::function<uint64_t()> uptime_;
  std::filesystem::path root_;
  uint64_t interval_;
};

}  // namespace halvern::agent::services
