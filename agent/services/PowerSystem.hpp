#pragma once

// What the power manager needs of the operating system: the power source,
// the battery, two power settings, and power assertions.

#include <cstdint>
#include <optional>
#include <string>

#include "HostControl/PowerStatus.hpp"
#include "agent/services/PowerAssertion.hpp"
#include "agent/services/SystemPowerSettings.hpp"

namespace halvern::agent::services {

class PowerSystem {
 public:
  virtual ~PowerSystem() = default;
  // Never fails: unreadable reads as the adapter.
  [[nodiscard]] virtual host_control::PowerSource source() = 0;
  // Never fails: unreadable reads as no battery.
  [[nodiscard]] virtual bool hasBattery() = 0;
  // May block for a bounded time; unreadable reads as both unknown.
  [[nodiscard]] virtual SystemPowerSettings readSettings() = 0;
  // The new assertion's identifier, or none when the system refused it.
  [[nodiscard]] virtual std::optional<uint32_t> create(PowerAssertion assertion, const std::string& reason) = 0;
  // Releasing an identifier that is not held does nothing.
  virtual void release(uint32_t identifier) = 0;
};

}  // namespace halvern::agent::services
