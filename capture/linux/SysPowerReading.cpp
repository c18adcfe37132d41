/*
 * Builds one power reading from small sysfs text files. The helpers turn a file that cannot be
 * read or parsed into an empty optional, so the caller keeps its default value instead of failing.
 * zoneState() rates a single thermal zone, and readSystemPower() keeps the highest rating next to
 * the profile flag.
 */
#include "capture/linux/SysPowerReading.hpp"

#include <algorithm>
#include <charconv>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string_view>

namespace halvern::capture::platform {
namespace {

std::optional<std::string> firstLine(const std::filesystem::path& path) {
  std::ifstream in(path);
  std::string line;
  if (!in || !std::getline(in, line)) return std::nullopt;
  while (!line.empty() && (line.back() == '\n' || line.back() == ' ')) line.pop_back();
  return line;
}

std::optional<long long> number(const std::filesystem::path& path) {
  auto text = firstLine(path);
  if (!text) return std::nullopt;
  long long value = 0;
  // The number must fill the whole line: "45000" is accepted, while "45000 mC" and an empty line
  // are refused.
  auto [end, error] = std::from_chars(text->data(), text->data() + text->size(), value);
  if (error != std::errc{} || end != text->data() + text->size()) return std::nullopt;
  return value;
}

PowerSaving::ThermalState zoneState(const std::filesystem::path& zone) {
  auto temp = number(zone / "temp");
  if (!temp) return PowerSaving::ThermalState::nominal;
  auto state = PowerSaving::ThermalState::nominal;
  for (int trip = 0; trip < 32; ++trip) {
    auto type = firstLine(zone / ("trip_point_" + std::to_string(trip) + "_type"));
    // Trip points are taken to be numbered without gaps, so the first missing type file ends the
    // scan.
    if (!type) break;
    auto limit = number(zone / ("trip_point_" + std::to_string(trip) + "_temp"));
    // A limit of zero or below counts as unset. At 96000, a passive trip at 95000 is reached and a
    // hot one at 100000 is not, which gives fair.
    if (!limit || *limit <= 0 || *temp < *limit) continue;
    auto reached = PowerSaving::ThermalState::nominal;
    if (*type == "critical") reached = PowerSaving::ThermalState::critical;
    else if (*type == "hot") reached = PowerSaving::ThermalState::serious;
    else if (*type == "passive") reached = PowerSaving::ThermalState::fair;
    state = std::max(state, reached);
  }
  return state;
}

}  // namespace

PowerSaving::Reading readSystemPower(const std::string& root) {
  namespace fs = std::filesystem;
  PowerSaving::Reading reading;
  const fs::path base(root);
  if (auto profile = firstLine(base / "sys/firmware/acpi/platform_profile")) {
    reading.lowPowerMode = *profile == "low-power" || *profile == "quiet";
  }
  std::error_code ec;
  fs::directory_iterator it(base / "sys/class/thermal", ec);
  // The profile result is kept even when there is no thermal directory.
  if (ec) return reading;
  for (const auto& entry : it) {
    const auto name = entry.path().filename().string();
    if (!name.starts_with("thermal_zone")) continue;
    reading.thermalState = std::max(reading.thermalState, zoneState(entry.path()));
  }
  return reading;
}

}  // namespace halvern::capture::platform
