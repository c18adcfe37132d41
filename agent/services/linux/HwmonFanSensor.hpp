#pragma once

// The fastest fan from hwmon: <root>/sys/class/hwmon/hwmon*/fanN_input (the
// actual speed) and fanN_max (its maximum), in rpm. The fans are found on
// the first read; a machine without any (this VM, most desktops without a
// driver) reads none then and for good.
//
// Thread rule: no lock; its owner makes one call at a time.

#include <filesystem>
#include <optional>
#include <vector>

#include "agent/services/FanMath.hpp"

namespace halvern::agent::services {

class HwmonFanSensor {
 public:
  static constexpr size_t kMaxFans = 10;

  explicit HwmonFanSensor(std::filesystem::path root = "/") : root_(std::move(root)) {}

  [[nodiscard]] std::optional<FanMath::Reading> read();
  [[nodiscard]] bool unavailable() const { return unavailable_; }

 private:
  struct Fan {
    std::filesystem::path actual;
    std::filesystem::path max;
  };
  bool open();

  std::filesystem::path root_;
  std::optional<std::vector<Fan>> fans_;
  bool unavailable_ = false;
};

}  // namespace halvern::agent::services
