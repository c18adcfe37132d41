#pragma once

#include "HostControl/detail/RawValue.hpp"
#include "base/Json.hpp"

namespace halvern::host_control {

enum class PowerSource { adapter, battery };
template <>
struct RawValues<PowerSource> {
  static constexpr std::array<std::string_view, 2> names{"adapter", "battery"};
};

// One of the system's power settings as the agent last read it.
enum class SystemSetting { on, off, unknown };
template <>
struct RawValues<SystemSetting> {
  static constexpr std::array<std::string_view, 3> names{"on", "off", "unknown"};
};

// The Mac's power situation and the agent's keep-awake and start-at-login
// state. All eight members are required in JSON.
struct PowerStatus {
  PowerSource source = PowerSource::adapter;
  bool hasBattery = false;
  bool keepAwake = false;
  bool keepAwakeOnBattery = false;
  bool keepingAwake = false;  // the keep-awake assertion is held right now
  SystemSetting wakeForNetwork = SystemSetting::unknown;
  SystemSetting restartAfterPowerFailure = SystemSetting::unknown;
  bool startAtLogin = false;

  bool operator==(const PowerStatus&) const = default;

  [[nodiscard]] base::Json toJson() const;
  [[nodiscard]] static base::JsonResult<PowerStatus> fromJson(const base::Json& json);
};

}  // namespace halvern::host_control
