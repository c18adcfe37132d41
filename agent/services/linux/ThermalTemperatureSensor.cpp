/*
 * Finds the chip's temperature files once, then reads just those and reports the hottest. read
 * calls open on first use; open gathers paths and names in two parallel lists, picks by name and
 * stores the chosen paths in inputs_.
 */
#include "agent/services/linux/ThermalTemperatureSensor.hpp"

#include <algorithm>
#include <system_error>

#include "agent/services/TemperatureMath.hpp"
#include "agent/services/linux/SysfsText.hpp"

namespace halvern::agent::services {
namespace {

// "Package id" is matched as a prefix because a number follows it, as in "Package id 0".
bool isPackageSensor(const std::string& name) {
  return name == "x86_pkg_temp" || name.starts_with("Package id") || name == "Tdie" || name == "Tctl" ||
         name == "cpu-thermal" || name == "soc_thermal" || TemperatureMath::isDieSensor(name);
}

std::vector<std::filesystem::path> sortedEntries(const std::filesystem::path& dir) {
  std::vector<std::filesystem::path> out;
  std::error_code ec;
  std::filesystem::directory_iterator it(dir, ec);
  if (ec) return out;
  for (const auto& entry : it) out.push_back(entry.path());
  std::sort(out.begin(), out.end());
  return out;
}

}  // namespace

bool ThermalTemperatureSensor::open() {
  if (unavailable_) return false;
  // Set before the search so that finding nothing leaves it set, and later calls return at once;
  // only success clears it.
  unavailable_ = true;
  std::vector<std::filesystem::path> inputs;
  std::vector<std::optional<std::string>> names;
  for (const auto& zone : sortedEntries(sysfs::under(root_, "/sys/class/thermal"))) {
    if (!zone.filename().string().starts_with("thermal_zone")) continue;
    if (!std::filesystem::exists(zone / "temp")) continue;
    inputs.push_back(zone / "temp");
    names.push_back(sysfs::readLine(zone / "type"));
  }
  for (const auto& chip : sortedEntries(sysfs::under(root_, "/sys/class/hwmon"))) {
    const auto chipName = sysfs::readLine(chip / "name");
    // Sensor numbers can have gaps, so a missing one does not end the loop.
    for (int n = 1; n <= 32; ++n) {
      const auto input = chip / ("temp" + std::to_string(n) + "_input");
      if (!std::filesystem::exists(input)) continue;
      auto label = sysfs::readLine(chip / ("temp" + std::to_string(n) + "_label"));
      inputs.push_back(input);
      // Unlabelled inputs of one chip all carry the chip's name.
      names.push_back(label ? label : chipName);
    }
  }
  std::vector<size_t> chosen;
  for (size_t i = 0; i < names.size(); ++i) {
    if (names[i] && isPackageSensor(*names[i])) chosen.push_back(i);
  }
  // Used only when no package sensor was found. The indexes returned refer to names, which must
  // stay in step with inputs.
  if (chosen.empty()) {
    for (auto index : TemperatureMath::selection(names)) chosen.push_back(static_cast<size_t>(index));
  }
  if (chosen.empty()) return false;
  std::vector<std::filesystem::path> kept;
  for (auto i : chosen) kept.push_back(inputs[i]);
  inputs_ = std::move(kept);
  unavailable_ = false;
  return true;
}

std::optional<double> ThermalTemperatureSensor::read() {
  if (!inputs_ && !open()) return std::nullopt;
  std::vector<double> values;
  for (const auto& input : *inputs_) {
    // 45500 becomes 45.5 degrees. An input that cannot be read is left out of this result but
    // tried again next time.
    if (auto milli = sysfs::readInteger(input)) values.push_back(static_cast<double>(*milli) / 1000.0);
  }
  return TemperatureMath::hottest(values);
}

}  // namespace halvern::agent::services
