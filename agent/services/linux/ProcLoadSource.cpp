/*
 * Turns the text of proc and sysfs files into load figures. counters() gathers running totals,
 * stamped with the time taken before the reads; instant() gives the values of the moment. They
 * share linkBits_: counters() refreshes it and instant() only passes it on, so before the first
 * counters() call the link speed is 0. A file that cannot be opened leaves its own figures unread
 * and the rest goes on.
 */
#include "agent/services/linux/ProcLoadSource.hpp"

#include <fstream>
#include <sstream>
#include <string>
#include <system_error>

#include "agent/services/linux/SysfsText.hpp"
#include "agent/services/linux/SystemInterfaces.hpp"

namespace halvern::agent::services {
namespace {

constexpr int kLoopbackType = 772;  // ARPHRD_LOOPBACK

}  // namespace

ProcLoadSource::ProcLoadSource(std::filesystem::path root, std::function<uint64_t()> uptimeNanos)
    : root_(root), now_(std::move(uptimeNanos)), temperature_(root), fan_(root) {}

LoadCounters ProcLoadSource::counters() {
  LoadCounters c;
  c.time = now_();

  // "cpu user nice system idle iowait irq softirq ..."; the counters wrap
  // at 32 bits as the report's arithmetic expects.
  if (std::ifstream stat(sysfs::under(root_, "/proc/stat")); stat) {
    std::string label;
    uint64_t user = 0, nice = 0, system = 0, idle = 0, iowait = 0, irq = 0, softirq = 0;
    // The first line sums all CPUs; the lines for single CPUs (cpu0, cpu1) follow it and are not
    // read.
    if (stat >> label && label == "cpu" && stat >> user >> nice >> system >> idle) {
      // Fields missing here stay 0 and do not spoil the line. Waiting for I/O counts as idle,
      // interrupts as system: system 30, irq 2 and softirq 3 give 35.
      stat >> iowait >> irq >> softirq;
      c.cpuUser = static_cast<uint32_t>(user);
      c.cpuNice = static_cast<uint32_t>(nice);
      c.cpuSystem = static_cast<uint32_t>(system + irq + softirq);
      c.cpuIdle = static_cast<uint32_t>(idle + iowait);
    }
  }

  // Whole drives only (a /sys/block entry with a device behind it), so
  // partitions and virtual devices are not counted twice.
  if (std::ifstream disks(sysfs::under(root_, "/proc/diskstats")); disks) {
    std::string line;
    std::vector<LoadMath::DriveTimes> drives;
    while (std::getline(disks, line)) {
      std::istringstream f(line);
      std::string major, minor, name;
      uint64_t reads = 0, readsMerged = 0, sectorsRead = 0, msRead = 0, writes = 0, writesMerged = 0,
               sectorsWritten = 0, msWrite = 0;
      if (!(f >> major >> minor >> name >> reads >> readsMerged >> sectorsRead >> msRead >> writes >> writesMerged >>
            sectorsWritten >> msWrite)) {
        continue;
      }
      const auto block = sysfs::under(root_, "/sys/block") / name;
      std::error_code ec;
      if (!std::filesystem::exists(block / "device", ec)) continue;
      // diskstats counts in 512-byte sectors whatever the drive's own sector size: 8 sectors are
      // 4096 bytes.
      c.diskRead += sectorsRead * 512;
      c.diskWrite += sectorsWritten * 512;
      // An unreadable removable flag counts as removable, so the drive gets no "Internal" label;
      // its bytes are counted either way.
      const bool internal = sysfs::readInteger(block / "removable").value_or(1) == 0;
      drives.push_back({msRead * 1'000'000, msWrite * 1'000'000,
                        internal ? std::optional<std::string>("Internal") : std::nullopt});
    }
    c.diskBusyTime = LoadMath::internalDiskTime(drives);
  }

  // Cleared first so that a lost link does not keep its old speed. The kernel gives Mbit/s, or -1
  // when unknown: 1000 becomes 1'000'000'000, -1 leaves 0.
  linkBits_ = 0;
  if (auto primary = primaryInterface(root_)) {
    const auto speed = sysfs::readInteger(sysfs::under(root_, "/sys/class/net") / *primary / "speed");
    if (speed && *speed > 0) linkBits_ = static_cast<uint64_t>(*speed) * 1'000'000;
  }
  if (std::ifstream dev(sysfs::under(root_, "/proc/net/dev")); dev) {
    std::string line;
    while (std::getline(dev, line)) {
      const auto colon = line.find(':');
      // The heading lines have no colon.
      if (colon == std::string::npos) continue;
      std::string name = line.substr(0, colon);
      name.erase(0, name.find_first_not_of(' '));
      const auto type = sysfs::readInteger(sysfs::under(root_, "/sys/class/net") / name / "type");
      // An unreadable type compares unequal to the loopback type, so such an interface is counted
      // unless it is named lo.
      if (name == "lo" || type == kLoopbackType) continue;
      std::istringstream f(line.substr(colon + 1));
      uint64_t rx = 0, skip = 0, tx = 0;
      if (!(f >> rx)) continue;
      // Received bytes are the first of eight receive columns; skipping the other seven reaches
      // the sent bytes.
      for (int i = 0; i < 7; ++i) f >> skip;
      if (!(f >> tx)) continue;
      c.netIn += rx;
      c.netOut += tx;
    }
  }
  return c;
}

LoadInstant ProcLoadSource::instant() {
  LoadInstant i;
  std::error_code ec;
  std::filesystem::directory_iterator cards(sysfs::under(root_, "/sys/class/drm"), ec);
  if (!ec) {
    for (const auto& card : cards) {
      if (auto busy = sysfs::readInteger(card.path() / "device" / "gpu_busy_percent")) {
        // Several entries can lead to one GPU; the maximum, unlike a sum, does not count it twice.
        i.gpu = std::max<int64_t>(i.gpu.value_or(0), *busy);
      }
    }
  }
  if (std::ifstream meminfo(sysfs::under(root_, "/proc/meminfo")); meminfo) {
    std::string key;
    int64_t value = 0;
    std::string unit;
    std::optional<int64_t> total, available;
    while (meminfo >> key >> value) {
      // Takes the rest of the line, "kB" or nothing, so that the next read starts at a key.
      std::getline(meminfo, unit);
      if (key == "MemTotal:") total = value * 1024;
      if (key == "MemAvailable:") available = value * 1024;
    }
    i.memoryTotal = total.value_or(0);
    // Needs both figures: 16000 kB in total with 6000 kB available gives 10000 * 1024 = 10'240'000
    // bytes used.
    if (total && available) i.memoryUsed = *total - *available;
  }
  // Pressure stall figures stand in for the kernel's pressure level: any
  // full stall over the last 10 s is critical, a partial one over 10 % a
  // warning.
  int32_t level = 1;
  if (std::ifstream psi(sysfs::under(root_, "/proc/pressure/memory")); psi) {
    std::string kind, avg10;
    while (psi >> kind >> avg10) {
      std::string rest;
      std::getline(psi, rest);
      if (!avg10.starts_with("avg10=")) continue;
      double share = 0;
      try {
        share = std::stod(avg10.substr(6));
      } catch (...) {
        continue;
      }
      if (kind == "full" && share > 0) level = 4;
      // Exactly 10 counts. "some avg10=12.50" gives 2 and "full avg10=0.01" gives 4; the level < 2
      // test keeps a 4 whichever line comes first.
      if (kind == "some" && share >= 10 && level < 2) level = 2;
    }
  }
  i.memoryPressure = LoadMath::pressure(level);
  i.thermal = LoadReport::Thermal::nominal;
  i.temperature = temperature_.read();
  i.fan = fan_.read();
  i.linkBitsPerSecond = linkBits_;
  return i;
}

}  // namespace halvern::agent::services
