/*
 * Builds the hardware report from small text files under root_, plus statvfs and the display
 * reader. A caller first gets the unchanging figures from fixed and the battery state from power,
 * then hands both to collect, which copies them and adds what it reads on the spot: storage, host
 * name, displays and uptime. A source that cannot be read leaves its field empty or at its default
 * and does not stop the rest. storagePath_ is used as given, not placed under root_.
 */
#include "agent/services/linux/SysfsHardwareCollector.hpp"

#include <sys/statvfs.h>

#include <algorithm>
#include <fstream>
#include <set>
#include <sstream>
#include <system_error>

#include "agent/services/linux/RandrDisplays.hpp"
#include "agent/services/linux/SysfsText.hpp"

namespace halvern::agent::services {
namespace {

// "0-3,8,10-11" -> 7.
int64_t countCpuList(const std::string& list) {
  // A single number adds 1 and a range adds last - first + 1, so the example is 4 + 1 + 2. A piece
  // that does not parse adds nothing and the count goes on; an empty list gives 0.
  int64_t count = 0;
  std::stringstream in(list);
  std::string piece;
  while (std::getline(in, piece, ',')) {
    const auto dash = piece.find('-');
    try {
      if (dash == std::string::npos) {
        (void)std::stol(piece);
        ++count;
      } else {
        count += std::stol(piece.substr(dash + 1)) - std::stol(piece.substr(0, dash)) + 1;
      }
    } catch (...) {
    }
  }
  return count;
}

std::string valueAfterColon(const std::string& line) {
  const auto colon = line.find(':');
  if (colon == std::string::npos) return {};
  auto value = line.substr(colon + 1);
  // For a blank value find_first_not_of returns npos, and erase then clears the whole string.
  value.erase(0, value.find_first_not_of(" \t"));
  return value;
}

// DMI fills unset fields with placeholders.
std::optional<std::string> meaningful(std::optional<std::string> text) {
  // Empty text counts as unset too, so callers can fall back with a plain test of the optional.
  if (!text || text->empty() || *text == "To be filled by O.E.M." || *text == "System Product Name" ||
      *text == "Default string" || *text == "Not Applicable") {
    return std::nullopt;
  }
  return text;
}

}  // namespace

SysfsHardwareCollector SysfsHardwareCollector::desktop(std::filesystem::path root, std::filesystem::path storagePath,
                                                      std::string display) {
  // The lambda owns its copy of the display name, and each call of it connects to the X server
  // afresh.
  return SysfsHardwareCollector(std::move(root), std::move(storagePath),
                                [display = std::move(display)] { return randr::readDisplays(display); });
}

HardwareFixed SysfsHardwareCollector::fixed() {
  HardwareFixed f;
  // Core ids repeat from one socket to the next, so a core is known by the pair of physical id and
  // core id. Hyperthreads share a pair: two sockets of four cores with two threads each list 16
  // processors but leave 8 pairs.
  std::set<std::pair<std::string, std::string>> cores;
  int64_t processors = 0;
  if (std::ifstream cpuinfo(sysfs::under(root_, "/proc/cpuinfo")); cpuinfo) {
    std::string line, physical;
    while (std::getline(cpuinfo, line)) {
      if (line.starts_with("processor")) ++processors;
      if (line.starts_with("model name") && f.chip.empty()) f.chip = valueAfterColon(line);
      // Kept for the "core id" line, which comes later in the same processor's block.
      if (line.starts_with("physical id")) physical = valueAfterColon(line);
      if (line.starts_with("core id")) cores.emplace(physical, valueAfterColon(line));
    }
  }
  // Some kernels print no core ids, on ARM for instance; the logical processors are counted then.
  const int64_t physicalCores = cores.empty() ? processors : static_cast<int64_t>(cores.size());
  // Hybrid chips list their small cores apart; those count as efficiency cores.
  const auto atom = sysfs::readLine(sysfs::under(root_, "/sys/devices/cpu_atom/cpus"));
  const auto big = sysfs::readLine(sysfs::under(root_, "/sys/devices/cpu_core/cpus"));
  if (atom && big) {
    // Takes each listed small CPU as one core: with 14 cores in all and "12-19" here, 8 are
    // efficiency cores and 6 performance cores. The clamp keeps the difference from going below 0.
    f.efficiencyCores = countCpuList(*atom);
    f.performanceCores = std::max<int64_t>(physicalCores - f.efficiencyCores, 0);
  } else {
    f.performanceCores = physicalCores;
  }
  const auto dmi = sysfs::under(root_, "/sys/class/dmi/id");
  f.modelIdentifier = meaningful(sysfs::readLine(dmi / "product_name")).value_or("");
  auto product = meaningful(sysfs::readLine(dmi / "product_version"));
  if (!product) product = meaningful(sysfs::readLine(dmi / "product_family"));
  f.modelName = HardwareReport::modelNameFor(product, f.modelIdentifier);
  if (std::ifstream meminfo(sysfs::under(root_, "/proc/meminfo")); meminfo) {
    std::string key;
    int64_t kb = 0;
    // Only the first line is looked at, which is where the kernel puts MemTotal. Its unit is 1024
    // bytes.
    if (meminfo >> key >> kb && key == "MemTotal:") f.memoryBytes = kb * 1024;
  }
  return f;
}

HardwareReport::PowerReading SysfsHardwareCollector::power() const {
  HardwareReport::PowerReading reading;
  std::error_code ec;
  std::filesystem::directory_iterator it(sysfs::under(root_, "/sys/class/power_supply"), ec);
  // Without the directory the reading goes back before a power source is filled in.
  if (ec) return reading;
  std::vector<std::filesystem::path> supplies;
  for (const auto& entry : it) supplies.push_back(entry.path());
  // Directory order is unspecified; sorting makes the choice of the first battery repeatable, BAT0
  // before BAT1.
  std::sort(supplies.begin(), supplies.end());
  bool mainsOnline = false;
  std::optional<int64_t> upsPercent;
  bool batteryDischarging = false;
  for (const auto& dir : supplies) {
    const auto type = sysfs::readLine(dir / "type").value_or("");
    if (type == "Mains" || type == "USB") {
      if (sysfs::readInteger(dir / "online").value_or(0) == 1) mainsOnline = true;
    } else if (type == "Battery" && sysfs::readLine(dir / "scope").value_or("") != "Device") {
      // A scope of "Device" marks a peripheral's battery, such as a wireless mouse's, which must
      // not pass for the machine's own.
      const auto percent = sysfs::readInteger(dir / "capacity");
      // The first battery that yields a reading wins; one without a readable capacity does not
      // block the next.
      if (reading.battery || !percent) continue;
      const auto status = sysfs::readLine(dir / "status").value_or("");
      batteryDischarging = status == "Discharging";
      reading.battery = HardwareReport::Battery::make(*percent, status == "Charging");
    } else if (type == "UPS") {
      if (!upsPercent) upsPercent = sysfs::readInteger(dir / "capacity");
    }
  }
  // Has to wait until the loop ends, since a mains or USB supply may sort after the battery.
  if (reading.battery) reading.battery->onAdapter = mainsOnline || reading.battery->charging;
  using S = HardwareReport::Power::Source;
  // Battery is reported only when it is discharging and no supply is online. A machine without a
  // battery, or with a full one, therefore counts as on mains.
  S source = S::ac;
  if (reading.battery && batteryDischarging && !mainsOnline) source = S::battery;
  reading.power = HardwareReport::Power{source, upsPercent};
  return reading;
}

HardwareReport SysfsHardwareCollector::collect(const HardwareFixed& f, const HardwareReport::PowerReading& power,
                                               uint64_t nowMicros) {
  HardwareReport r;
  struct statvfs volume {};
  if (::statvfs(storagePath_.c_str(), &volume) == 0) {
    // Block counts are in units of f_frsize, not f_bsize. f_bavail leaves out the blocks reserved
    // for root, so the free figure is what ordinary users can fill.
    r.storageBytes = static_cast<int64_t>(volume.f_blocks * volume.f_frsize);
    r.storageFreeBytes = static_cast<int64_t>(volume.f_bavail * volume.f_frsize);
  }
  r.computerName = sysfs::readLine(sysfs::under(root_, "/proc/sys/kernel/hostname")).value_or("");
  r.modelName = f.modelName;
  r.modelIdentifier = f.modelIdentifier;
  r.chip = f.chip;
  r.performanceCores = f.performanceCores;
  r.efficiencyCores = f.efficiencyCores;
  r.gpuCores = f.gpuCores;
  r.memoryBytes = f.memoryBytes;
  r.displays = displays();
  std::optional<int64_t> boot;
  if (std::ifstream stat(sysfs::under(root_, "/proc/stat")); stat) {
    std::string line;
    while (std::getline(stat, line)) {
      if (line.starts_with("btime ")) {
        try {
          boot = std::stoll(line.substr(6));
        } catch (...) {
        }
      }
    }
  }
  // btime is in seconds since the Unix epoch, so nowMicros must be wall-clock time on the same
  // epoch. 1,700,003,600 less a boot at 1,700,000,000 gives 3600; a clock set back before the boot
  // gives 0.
  const auto nowSeconds = static_cast<int64_t>(nowMicros / 1'000'000);
  if (boot && *boot > 0) {
    r.uptimeSeconds = std::max<int64_t>(nowSeconds - *boot, 0);
  } else if (std::ifstream up(sysfs::under(root_, "/proc/uptime")); up) {
    // The first number is seconds since boot with a fraction, which the cast drops: 350.47 becomes
    // 350.
    double seconds = 0;
    if (up >> seconds) r.uptimeSeconds = static_cast<int64_t>(seconds);
  }
  r.battery = power.battery;
  r.power = power.power;
  return r;
}

}  // namespace halvern::agent::services
