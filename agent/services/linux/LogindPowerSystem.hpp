#pragma once

// The power system over logind and sysfs: assertions are logind "idle"
// inhibitors held as file descriptors (closing one releases it), the power
// source and battery come from <root>/sys/class/power_supply.
//
// Thread rule: any thread; one lock guards the bus and the descriptors.
// Every bus call gives up after linux_bus::kCallTimeoutMicros.

#include <filesystem>
#include <map>
#include <mutex>

#include "agent/services/PowerSystem.hpp"
#include "agent/services/linux/BusHandles.hpp"
#include "agent/services/linux/PowerSupplies.hpp"

namespace halvern::agent::services {

class LogindPowerSystem final : public PowerSystem {
 public:
  explicit LogindPowerSystem(std::filesystem::path root = "/");
  ~LogindPowerSystem() override;  // closes what is still held

  [[nodiscard]] host_control::PowerSource source() override { return supplies_.source(); }
  [[nodiscard]] bool hasBattery() override { return supplies_.hasBattery(); }
  // This platform has no equivalent of the two settings: both unknown.
  [[nodiscard]] SystemPowerSettings readSettings() override { return {}; }
  [[nodiscard]] std::optional<uint32_t> create(PowerAssertion assertion, const std::string& reason) override;
  void release(uint32_t identifier) override;

  // How many inhibitor descriptors this object holds (for checks).
  [[nodiscard]] size_t heldCount() const;

 private:
  PowerSupplies supplies_;
  mutable std::mutex mutex_;
  linux_bus::Bus bus_;
  uint32_t nextId_ = 1;
  std::map<uint32_t, int> fds_;
};

}  // namespace halvern::agent::services
