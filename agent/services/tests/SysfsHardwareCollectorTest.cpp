// The hardware collector on fake trees of a hybrid-chip laptop and of a VM.
#include "agent/services/linux/SysfsHardwareCollector.hpp"

#include <gtest/gtest.h>

#include "agent/services/tests/FakeTree.hpp"

namespace halvern::agent::services {
namespace {

constexpr uint64_t kNow = 1'800'000'000ull * 1'000'000;

// One block per thread; `coreOf(i)` is thread i's core id.
template <typename CoreOf>
std::string cpuinfo(int threads, CoreOf coreOf, const char* model) {
  std::string out;
  for (int i = 0; i < threads; ++i) {
    // The physical id is the same for every thread, so cores differ by core id alone. Threads that
    // share one are counted as a single core.
    out += "processor\t: " + std::to_string(i) + "\nmodel name\t: " + model +
           "\nphysical id\t: 0\ncore id\t\t: " + std::to_string(coreOf(i)) + "\n\n";
  }
  return out;
}

TEST(SysfsHardwareCollectorTest, Laptop) {
  // Threads 0-7 map to cores 0-3 through i / 2, and threads 8-15 to cores 4-11 through i - 4. That
  // makes 12 cores out of 16 threads.
  FakeTree tree({
      // 4 large cores with two threads each (0-7), 8 small ones (8-15).
      {"proc/cpuinfo", cpuinfo(16, [](int i) { return i < 8 ? i / 2 : i - 4; }, "12th Gen Intel(R) Core(TM) i7-1260P")},
      {"sys/devices/cpu_core/cpus", "0-7"},
      {"sys/devices/cpu_atom/cpus", "8-11,12-15"},
      {"sys/class/dmi/id/product_name", "21CBCTO1WW"},
      {"sys/class/dmi/id/product_version", "ThinkPad X1 Carbon Gen 10"},
      {"proc/meminfo", "MemTotal:       16000000 kB"},
      {"proc/sys/kernel/hostname", "studio"},
      {"proc/stat", "cpu  1 2 3 4\nbtime 1799999000"},
      {"sys/class/power_supply/AC/type", "Mains"},
      {"sys/class/power_supply/AC/online", "0"},
      {"sys/class/power_supply/BAT0/type", "Battery"},
      {"sys/class/power_supply/BAT0/capacity", "64"},
      {"sys/class/power_supply/BAT0/status", "Discharging"},
  });
  SysfsHardwareCollector collector(tree.root(), tree.root());
  const auto fixed = collector.fixed();
  EXPECT_EQ(fixed.chip, "12th Gen Intel(R) Core(TM) i7-1260P");
  // The cpu_atom list names eight threads in two ranges, each on its own core. The eight threads
  // in cpu_core share four cores, so counting threads would give 8 large cores instead of 4.
  EXPECT_EQ(fixed.efficiencyCores, 8);
  EXPECT_EQ(fixed.performanceCores, 4);
  // On this machine the readable name is in product_version, while product_name holds the
  // identifier.
  EXPECT_EQ(fixed.modelName, "ThinkPad X1 Carbon Gen 10");
  EXPECT_EQ(fixed.modelIdentifier, "21CBCTO1WW");
  // The kB in meminfo are units of 1024 bytes.
  EXPECT_EQ(fixed.memoryBytes, 16'000'000LL * 1024);
  const auto power = collector.power();
  EXPECT_EQ(power.battery, HardwareReport::Battery::make(64, false, false));
  // The mains supply is present but offline, so the battery is the source.
  EXPECT_EQ(power.power, (HardwareReport::Power{HardwareReport::Power::Source::battery, std::nullopt}));
  const auto report = collector.collect(fixed, power, kNow);
  EXPECT_EQ(report.computerName, "studio");
  // The boot time in proc/stat is 1'799'999'000, which is 1000 s before kNow.
  EXPECT_EQ(report.uptimeSeconds, 1000);
  // The tree gives no storage size, so the test can only expect something above zero.
  EXPECT_GT(report.storageBytes, 0);
  EXPECT_TRUE(report.displays.empty());
}

TEST(SysfsHardwareCollectorTest, VirtualMachine) {
  FakeTree tree({
      {"proc/cpuinfo", cpuinfo(4, [](int i) { return i; }, "QEMU Virtual CPU version 2.5+")},
      {"sys/class/dmi/id/product_name", "Standard PC (Q35 + ICH9, 2009)"},
      {"sys/class/dmi/id/product_version", "pc-q35-7.2"},
      {"proc/meminfo", "MemTotal:        4000000 kB"},
      {"proc/uptime", "4242.5 1000.0"},
  });
  SysfsHardwareCollector collector(tree.root(), tree.root());
  const auto fixed = collector.fixed();
  // Without the cpu_core and cpu_atom lists, all cores count as performance cores.
  EXPECT_EQ(fixed.performanceCores, 4);
  EXPECT_EQ(fixed.efficiencyCores, 0);
  const auto power = collector.power();
  EXPECT_EQ(power, HardwareReport::PowerReading{});  // no power-supply class at all
  const auto report = collector.collect(fixed, power, kNow);
  // With no boot time in the tree, the value comes from proc/uptime, with its fraction cut off.
  EXPECT_EQ(report.uptimeSeconds, 4242);
  const auto object = report.object();
  // Spaces, parentheses and the plus sign are removed from the identifier, but the comma stays.
  EXPECT_EQ(object["modelIdentifier"], "StandardPCQ35ICH9,2009");
  EXPECT_EQ(object["modelName"], "pc-q35-7.2");
  EXPECT_TRUE(object["battery"].is_null());
}

TEST(SysfsHardwareCollectorTest, BootTimeLaterThanNowGivesZero) {
  FakeTree tree({{"proc/stat", "btime 1900000000"}, {"proc/uptime", "5.0 1.0"}});
  SysfsHardwareCollector collector(tree.root(), tree.root());
  // The boot time lies 100'000'000 s ahead of kNow, so the difference is held at 0. The 5 s in
  // proc/uptime are not used instead, because a boot time was found.
  EXPECT_EQ(collector.collect({}, {}, kNow).uptimeSeconds, 0);
}

}  // namespace
}  // namespace halvern::agent::services
