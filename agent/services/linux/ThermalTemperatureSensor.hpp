#pragma once

// The hottest chip temperature from <root>/sys/class/thermal/thermal_zone*
// (named by "type") and hwmon's temp*_input (named by temp*_label, else the
// chip's "name"), in millidegrees. The package and die sensors this
// platform names ("x86_pkg_temp", "Package id", "Tdie", "Tctl",
// "cpu-thermal", "soc_thermal") are read when present; otherwise every
// sensor that is not unrelated. Sensors are found once; none found means
// none for good.
//
// Thread rule: no lock; one call at a time.

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace halvern::agent::services {

class ThermalTemperatureSensor {
 public:
  explicit ThermalTemperatureSensor(std::filesystem::path root = "/") : root_(std::move(root)) {}
  [[nodiscard]] std::optional<double> read();
  [[nodiscard]] bool unavailable() const { return unavailable_; }

 private:
  bool open();
  std::filesystem::path root_;
  std::optional<std::vector<std::filesystem::path>> inputs_;
  bool unavailable_ = false;
};

}  // namespace halvern::agent::services
