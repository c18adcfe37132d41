/*
 * Finds the fans once, then reads only their speed files on each call. read() calls open() while
 * there is no fan list; open() either fills fans_ or leaves unavailable_ set, and from then on
 * reads return nothing without scanning again. FanMath picks the result from the values.
 */
#include "agent/services/linux/HwmonFanSensor.hpp"

#include <algorithm>
#include <string>
#include <system_error>

#include "agent/services/linux/SysfsText.hpp"

namespace halvern::agent::services {

bool HwmonFanSensor::open() {
  if (unavailable_) return false;
  // Set before the scan so that each early return below leaves the sensor off for good; only
  // success clears it.
  unavailable_ = true;
  std::vector<std::filesystem::path> chips;
  std::error_code ec;
  std::filesystem::directory_iterator it(sysfs::under(root_, "/sys/class/hwmon"), ec);
  if (ec) return false;
  for (const auto& entry : it) chips.push_back(entry.path());
  // Directory order is unspecified, and the kMaxFans cut should keep the same fans. Paths sort as
  // text, so hwmon10 comes before hwmon2.
  std::sort(chips.begin(), chips.end());
  std::vector<Fan> fans;
  for (const auto& chip : chips) {
    // hwmon counts fans from 1; a chip lists them without gaps in practice,
    // but a missing number is skipped.
    for (int n = 1; n <= 16 && fans.size() < kMaxFans; ++n) {
      Fan fan{chip / ("fan" + std::to_string(n) + "_input"), chip / ("fan" + std::to_string(n) + "_max")};
      if (std::filesystem::exists(fan.actual, ec) && std::filesystem::exists(fan.max, ec)) fans.push_back(fan);
    }
  }
  if (fans.empty()) return false;
  fans_ = std::move(fans);
  unavailable_ = false;
  return true;
}

std::optional<FanMath::Reading> HwmonFanSensor::read() {
  if (!fans_ && !open()) return std::nullopt;
  std::vector<std::pair<std::optional<double>, std::optional<double>>> readings;
  for (const auto& fan : *fans_) {
    auto value = [](const std::filesystem::path& file) -> std::optional<double> {
      auto number = sysfs::readInteger(file);
      if (!number) return std::nullopt;
      return static_cast<double>(*number);
    };
    readings.emplace_back(value(fan.actual), value(fan.max));
  }
  return FanMath::fastest(readings);
}

}  // namespace halvern::agent::services
