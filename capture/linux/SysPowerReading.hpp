#pragma once

#include <string>

#include "capture/PowerSaving.hpp"

namespace halvern::capture::platform {

// The power state from sysfs under `root` ("/" on a live system):
// low-power mode = the ACPI platform profile is "low-power" or "quiet";
// thermal state = the worst thermal zone measured against its own trip
// points (passive → fair, hot → serious, critical → critical). Missing or
// unreadable files count as nominal and not saving power.
[[nodiscard]] PowerSaving::Reading readSystemPower(const std::string& root);

}  // namespace halvern::capture::platform
