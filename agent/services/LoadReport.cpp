/*
 * Turns two counter samples and one instant reading into a load report, and the report into its
 * JSON message. report() takes differences between the samples for processor share, byte rates and
 * disk business, while the instant values are clamped or dropped when out of range. The small
 * helpers below it each define what bad or missing input becomes: zero, an absent value or a
 * limit.
 */
#include "agent/services/LoadReport.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

namespace halvern::agent::services {
namespace {

// A double holds this value exactly and it fits int64_t, so the cast after the cap cannot
// overflow.
constexpr double kRateLimit = 4'611'686'018'427'387'904.0;  // 2^62

int64_t rate(uint64_t earlier, uint64_t later, double seconds) {
  // The negated test also catches NaN. A counter that stood still or went backwards, as after a
  // reset, gives 0 instead of a huge wrapped difference.
  if (!(seconds > 0) || later <= earlier) return 0;
  const double r = static_cast<double>(later - earlier) / seconds;
  if (!std::isfinite(r)) return 0;
  return static_cast<int64_t>(std::round(std::min(r, kRateLimit)));
}

// A one-decimal number for JSON: a whole number prints without ".0".
base::Json decimalJson(double x) {
  const double tenths = std::round(x * 10);
  // 45.04 becomes 450 tenths and is written as 45; 45.26 becomes 453 and is written as 45.3. The
  // size bound keeps the integer cast in range.
  if (std::fmod(tenths, 10) == 0 && std::fabs(tenths) < 9e15) return static_cast<int64_t>(tenths / 10);
  return tenths / 10;
}

}  // namespace

std::string_view pressureText(LoadReport::Pressure pressure) {
  switch (pressure) {
    case LoadReport::Pressure::normal: return "normal";
    case LoadReport::Pressure::warning: return "warning";
    case LoadReport::Pressure::critical: return "critical";
  }
  return {};
}

std::string_view thermalText(LoadReport::Thermal thermal) {
  switch (thermal) {
    case LoadReport::Thermal::nominal: return "nominal";
    case LoadReport::Thermal::fair: return "fair";
    case LoadReport::Thermal::serious: return "serious";
    case LoadReport::Thermal::critical: return "critical";
  }
  return {};
}

std::optional<LoadReport::Pressure> pressureFrom(std::string_view text) {
  // Searches through pressureText() so both directions share one spelling; the match is exact and
  // unknown text gives no value.
  for (auto p : {LoadReport::Pressure::normal, LoadReport::Pressure::warning, LoadReport::Pressure::critical}) {
    if (pressureText(p) == text) return p;
  }
  return std::nullopt;
}

std::optional<LoadReport::Thermal> thermalFrom(std::string_view text) {
  for (auto t : {LoadReport::Thermal::nominal, LoadReport::Thermal::fair, LoadReport::Thermal::serious,
                 LoadReport::Thermal::critical}) {
    if (thermalText(t) == text) return t;
  }
  return std::nullopt;
}

base::Json LoadReport::message() const {
  base::Json m = base::Json::object();
  m["type"] = "load";
  m["cpu"] = cpu;
  m["gpu"] = gpu ? base::Json(*gpu) : base::Json(nullptr);
  m["memoryUsed"] = memoryUsed;
  m["memoryTotal"] = memoryTotal;
  m["memoryPressure"] = std::string(pressureText(memoryPressure));
  m["diskReadBps"] = diskReadBps;
  m["diskWriteBps"] = diskWriteBps;
  m["netInBps"] = netInBps;
  m["netOutBps"] = netOutBps;
  m["thermal"] = std::string(thermalText(thermal));
  m["temperature"] = temperature ? decimalJson(*temperature) : base::Json(nullptr);
  m["fan"] = fan ? base::Json{{"rpm", fan->rpm}, {"maxRpm", fan->maxRpm}} : base::Json(nullptr);
  if (diskBusy) m["diskBusy"] = decimalJson(*diskBusy);
  if (linkMbps) m["linkMbps"] = *linkMbps;
  return m;
}

namespace LoadMath {

double oneDecimal(double x) { return std::round(x * 10) / 10; }

LoadReport report(const LoadCounters& p, const LoadCounters& c, const LoadInstant& i) {
  LoadReport r;
  // Samples with equal or reversed times give zero here, which makes the rates 0 and leaves
  // diskBusy absent.
  const double seconds = c.time > p.time ? static_cast<double>(c.time - p.time) / 1e9 : 0;
  const uint64_t nanoseconds = c.time >= p.time ? c.time - p.time : 0;

  // Tick counters wrap: the unsigned 32-bit difference is the true advance.
  const uint64_t user = static_cast<uint32_t>(c.cpuUser - p.cpuUser);
  // An advance from 4294967290 to 10 counts as 16. Each difference is widened to 64 bits, so the
  // sums below cannot wrap.
  const uint64_t system = static_cast<uint32_t>(c.cpuSystem - p.cpuSystem);
  const uint64_t idle = static_cast<uint32_t>(c.cpuIdle - p.cpuIdle);
  const uint64_t nice = static_cast<uint32_t>(c.cpuNice - p.cpuNice);
  const uint64_t busy = user + system + nice;
  const uint64_t total = busy + idle;
  // Without any tick the share stays 0, avoiding a division by zero; 30 busy and 90 idle ticks
  // give 25.
  if (total != 0) {
    const double q = static_cast<double>(busy) / static_cast<double>(total) * 100;
    if (std::isfinite(q) && q > 0) r.cpu = static_cast<int64_t>(std::round(std::min(q, 100.0)));
  }
  if (i.gpu) r.gpu = std::clamp<int64_t>(*i.gpu, 0, 100);
  r.memoryTotal = std::max<int64_t>(i.memoryTotal, 0);
  // Needs memoryTotal already set: used memory is cut to it, so an unknown total of 0 also forces
  // 0 here.
  r.memoryUsed = std::min(std::max<int64_t>(i.memoryUsed, 0), r.memoryTotal);
  r.memoryPressure = i.memoryPressure;
  r.thermal = i.thermal;
  r.diskReadBps = rate(p.diskRead, c.diskRead, seconds);
  r.diskWriteBps = rate(p.diskWrite, c.diskWrite, seconds);
  r.netInBps = rate(p.netIn, c.netIn, seconds);
  r.netOutBps = rate(p.netOut, c.netOut, seconds);
  // An implausible temperature is left absent, not clamped to the range.
  if (i.temperature && std::isfinite(*i.temperature) && *i.temperature >= kTemperatureMin &&
      *i.temperature <= kTemperatureMax) {
    r.temperature = oneDecimal(*i.temperature);
  }
  if (i.fan) {
    const std::pair<std::optional<double>, std::optional<double>> pair{static_cast<double>(i.fan->rpm),
                                                                       static_cast<double>(i.fan->maxRpm)};
    // Serves only as a validity test on a span of one pair; the reading itself is stored
    // unchanged.
    if (FanMath::fastest({&pair, 1})) r.fan = i.fan;
  }
  r.diskBusy = diskBusy(p.diskBusyTime, c.diskBusyTime, nanoseconds);
  r.linkMbps = linkMbps(i.linkBitsPerSecond);
  return r;
}

std::optional<double> diskBusy(std::optional<uint64_t> previous, std::optional<uint64_t> current,
                               uint64_t nanoseconds) {
  // A missing sample, no elapsed time or a falling counter means unknown, which is distinct from
  // the 0.0 of an idle disk.
  if (!previous || !current || nanoseconds == 0 || *current < *previous) return std::nullopt;
  const double q = static_cast<double>(*current - *previous) / static_cast<double>(nanoseconds) * 100;
  if (!std::isfinite(q)) return std::nullopt;
  if (q <= 0) return 0.0;
  // Times summed over several drives can exceed the elapsed time: two drives busy 0.8 s each
  // within 1 s make 160, reported as 100.
  return oneDecimal(std::min(q, 100.0));
}

std::optional<int64_t> linkMbps(uint64_t bitsPerSecond) {
  // 1,000,000,000 bits per second gives 1000. Anything that rounds to 0, such as 400,000, is
  // reported as absent.
  const double m = std::round(static_cast<double>(bitsPerSecond) / 1e6);
  if (m >= 1 && m <= 400000) return static_cast<int64_t>(m);
  return std::nullopt;
}

std::optional<uint64_t> internalDiskTime(const std::vector<DriveTimes>& drives) {
  std::optional<uint64_t> sum;
  for (const auto& d : drives) {
    // A drive lacking either time is skipped whole. The sum stays empty until one drive qualifies,
    // so no data differs from zero time.
    if (!d.location || *d.location != "Internal" || !d.readTime || !d.writeTime) continue;
    sum = sum.value_or(0) + *d.readTime + *d.writeTime;
  }
  return sum;
}

int64_t memoryUsed(uint64_t active, uint64_t wired, uint64_t compressed, uint64_t pageSize) {
  constexpr uint64_t kMax = static_cast<uint64_t>(std::numeric_limits<int64_t>::max());
  uint64_t pages = 0;
  uint64_t bytes = 0;
  // The additions run left to right, each using the previous result, and an overflow at any step
  // yields the int64_t maximum. For example, 1 + 2 + 3 pages of 16384 bytes give 98304.
  if (__builtin_add_overflow(active, wired, &pages) || __builtin_add_overflow(pages, compressed, &pages) ||
      __builtin_mul_overflow(pages, pageSize, &bytes) || bytes >= kMax) {
    return static_cast<int64_t>(kMax);
  }
  return static_cast<int64_t>(bytes);
}

LoadReport::Pressure pressure(int32_t level) {
  if (level == 4) return LoadReport::Pressure::critical;
  if (level == 2) return LoadReport::Pressure::warning;
  // Levels other than 2 and 4 all count as normal, including unexpected ones.
  return LoadReport::Pressure::normal;
}

LoadReport::Thermal thermal(int state) {
  if (state <= 0) return LoadReport::Thermal::nominal;
  if (state == 1) return LoadReport::Thermal::fair;
  if (state == 2) return LoadReport::Thermal::serious;
  // States of 3 and above land here, so an unfamiliar higher state reads as critical.
  return LoadReport::Thermal::critical;
}

}  // namespace LoadMath
}  // namespace halvern::agent::services
