#pragma once

// The machine's load from <root>/proc and <root>/sys: CPU ticks from
// /proc/stat, disk bytes and busy time from /proc/diskstats (whole physical
// drives; busy time of the non-removable ones), network bytes from
// /proc/net/dev (loopback left out), the primary link's speed from
// /sys/class/net/<if>/speed, memory from /proc/meminfo, pressure from
// /proc/pressure/memory, GPU from drm's gpu_busy_percent, temperature and
// fan from their sensors. Unreadable figures fall back on their own.
//
// Thread rule: no lock; one call at a time (the load reporter's queue).

#include <filesystem>
#include <functional>

#include "agent/services/LoadSource.hpp"
#include "agent/services/linux/HwmonFanSensor.hpp"
#include "agent/services/linux/ThermalTemperatureSensor.hpp"

namespace halvern::agent::services {

class ProcLoadSource final : public LoadSource {
 public:
  // `uptimeNanos`: the monotonic clock the counters are stamped with.
  ProcLoadSource(std::filesystem::path root, std::function<uint64_t()> uptimeNanos);

  LoadCounters counters() override;
  LoadInstant instant() override;

 private:
  std::filesystem::path root_;
  std::function<uint64_t()> now_;
  ThermalTemperatureSensor temperature_;
  HwmonFanSensor fan_;
  uint64_t linkBits_ = 0;
};

}  // namespace halvern::agent::services
