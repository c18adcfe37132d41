#pragma once

// Load figures: cumulative counters, instant readings, and the report the
// server asks for, with the pure arithmetic between them.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "agent/services/FanMath.hpp"
#include "base/Json.hpp"

namespace halvern::agent::services {

struct LoadCounters {
  uint64_t time = 0;  // monotonic uptime, ns
  uint32_t cpuUser = 0;
  uint32_t cpuSystem = 0;
  uint32_t cpuIdle = 0;
  uint32_t cpuNice = 0;
  uint64_t diskRead = 0;
  uint64_t diskWrite = 0;
  uint64_t netIn = 0;
  uint64_t netOut = 0;
  std::optional<uint64_t> diskBusyTime;  // ns the internal drives were busy
  bool operator==(const LoadCounters&) const = default;
};

struct LoadReport {
  enum class Pressure { normal, warning, critical };
  enum class Thermal { nominal, fair, serious, critical };

  int64_t cpu = 0;
  std::optional<int64_t> gpu;
  int64_t memoryUsed = 0;
  int64_t memoryTotal = 0;
  Pressure memoryPressure = Pressure::normal;
  int64_t diskReadBps = 0;
  int64_t diskWriteBps = 0;
  int64_t netInBps = 0;
  int64_t netOutBps = 0;
  Thermal thermal = Thermal::nominal;
  std::optional<double> temperature;
  std::optional<FanMath::Reading> fan;
  std::optional<double> diskBusy;
  std::optional<int64_t> linkMbps;
  bool operator==(const LoadReport&) const = default;

  // The "load" message: gpu, temperature and fan as null when absent,
  // diskBusy and linkMbps left out when absent.
  [[nodiscard]] base::Json message() const;
};

[[nodiscard]] std::string_view pressureText(LoadReport::Pressure pressure);
[[nodiscard]] std::string_view thermalText(LoadReport::Thermal thermal);
[[nodiscard]] std::optional<LoadReport::Pressure> pressureFrom(std::string_view text);
[[nodiscard]] std::optional<LoadReport::Thermal> thermalFrom(std::string_view text);

struct LoadInstant {
  std::optional<int64_t> gpu;
  int64_t memoryUsed = 0;
  int64_t memoryTotal = 0;
  LoadReport::Pressure memoryPressure = LoadReport::Pressure::normal;
  LoadReport::Thermal thermal = LoadReport::Thermal::nominal;
  std::optional<double> temperature;
  std::optional<FanMath::Reading> fan;
  uint64_t linkBitsPerSecond = 0;
  bool operator==(const LoadInstant&) const = default;
};

namespace LoadMath {

// Sane chip temperatures, °C.
inline constexpr double kTemperatureMin = 0.1;
inline constexpr double kTemperatureMax = 130.0;

[[nodiscard]] LoadReport report(const LoadCounters& from, const LoadCounters& to, const LoadInstant& instant);
[[nodiscard]] std::optional<double> diskBusy(std::optional<uint64_t> previous, std::optional<uint64_t> current,
                                             uint64_t nanoseconds);
[[nodiscard]] std::optional<int64_t> linkMbps(uint64_t bitsPerSecond);
// One drive's statistics: its read and write times (ns) when it reports
// them, and where it is connected.
struct DriveTimes {
  std::optional<uint64_t> readTime;
  std::optional<uint64_t> writeTime;
  std::optional<std::string> location;
};
[[nodiscard]] std::optional<uint64_t> internalDiskTime(const std::vector<DriveTimes>& drives);
[[nodiscard]] int64_t memoryUsed(uint64_t active, uint64_t wired, uint64_t compressed, uint64_t pageSize);
// Kernel pressure levels: 1 normal, 2 warning, 4 critical.
[[nodiscard]] LoadReport::Pressure pressure(int32_t level);
[[nodiscard]] LoadReport::Thermal thermal(int state);
// x rounded to one decimal, half away from zero.
[[nodiscard]] double oneDecimal(double x);

}  // namespace LoadMath
}  // namespace halvern::agent::services
