#pragma once

// The two system power settings the agent reports, and the parser of the
// power-management tool's "-g custom" text.

#include <string_view>

#include "HostControl/PowerStatus.hpp"

namespace halvern::agent::services {

struct SystemPowerSettings {
  host_control::SystemSetting wakeForNetwork = host_control::SystemSetting::unknown;            // "womp"
  host_control::SystemSetting restartAfterPowerFailure = host_control::SystemSetting::unknown;  // "autorestart"

  bool operator==(const SystemPowerSettings&) const = default;

  // Reads only the "AC Power" block; never fails (unreadable means unknown).
  [[nodiscard]] static SystemPowerSettings parse(std::string_view pmsetCustom);
};

}  // namespace halvern::agent::services
