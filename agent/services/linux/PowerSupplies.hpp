#pragma once

// The power supplies under <root>/sys/class/power_supply: what powers the
// machine now and whether it has an internal battery. Unreadable reads as
// the adapter and no battery.

#include <filesystem>

#include "HostControl/PowerStatus.hpp"

namespace halvern::agent::services {

class PowerSupplies {
 public:
  explicit PowerSupplies(std::filesystem::path root = "/") : root_(std::move(root)) {}

  // A system battery ("Battery", scope not "Device") that is present.
  [[nodiscard]] bool hasBattery() const;
  // `battery` when no mains or USB supply is online and a system battery
  // is discharging; otherwise `adapter`.
  [[nodiscard]] host_control::PowerSource source() const;

 private:
  std::filesystem::path root_;
};

}  // namespace halvern::agent::services
