#pragma once

// The hardware report's figures from <root>: the chip and cores from
// /proc/cpuinfo (efficiency cores from /sys/devices/cpu_atom/cpus on hybrid
// chips), the model from DMI under /sys/class/dmi/id, memory from
// /proc/meminfo, the computer name from /proc/sys/kernel/hostname, the
// uptime from /proc/stat's btime (else /proc/uptime), storage by statvfs
// of `storagePath`, and the battery and power source from
// /sys/class/power_supply. Displays come from the injected reader; none
// without one. `desktop` reads them from the X server through RandR.
//
// Thread rule: stateless; any thread.

#include <filesystem>
#include <functional>
#include <string>

#include "agent/services/HardwareReporter.hpp"

namespace halvern::agent::services {

class SysfsHardwareCollector final : public HardwareCollector {
 public:
  using DisplayReader = std::function<std::vector<HardwareReport::Display>()>;

  explicit SysfsHardwareCollector(std::filesystem::path root = "/", std::filesystem::path storagePath = "/",
                                  DisplayReader displays = {})
      : root_(std::move(root)), storagePath_(std::move(storagePath)), displays_(std::move(displays)) {}

  // Displays from RandR on `display` ($DISPLAY when empty).
  [[nodiscard]] static SysfsHardwareCollector desktop(std::filesystem::path root = "/",
                                                      std::filesystem::path storagePath = "/",
                                                      std::string display = {});

  HardwareFixed fixed() override;
  std::vector<HardwareReport::Display> displays() override {
    return displays_ ? displays_() : std::vector<HardwareReport::Display>{};
  }
  HardwareReport collect(const HardwareFixed& fixed, const HardwareReport::PowerReading& power,
                         uint64_t nowMicros) override;
  [[nodiscard]] HardwareReport::PowerReading power() const;

 private:
  std::filesystem::path root_;
  std::filesystem::path storagePath_;
  DisplayReader displays_;
};

}  // namespace halvern::agent::services
