// The load source and the temperature sensor on fake /proc and /sys trees
// of a laptop (battery, two fans, thermal zones) and of this kind of VM.
#include "agent/services/linux/ProcLoadSource.hpp"

#include <gtest/gtest.h>

#include "agent/services/TemperatureMath.hpp"
#include "agent/services/tests/FakeTree.hpp"

namespace halvern::agent::services {
namespace {

// A route with destination and mask zero is the default route, here on wlp2s0. The counters and
// link speed expected below are those of this interface.
const std::string kRoutes =
    "Iface\tDestination\tGateway\tFlags\tRefCnt\tUse\tMetric\tMask\tMTU\tWindow\tIRTT\n"
    "wlp2s0\t00000000\t0101A8C0\t0003\t0\t0\t600\t00000000\t0\t0\t0\n";
// After the name, the first number is bytes received and the ninth is bytes sent, so wlp2s0 has
// 1000 and 2000. The much larger loopback numbers would stand out if they were counted.
const std::string kNetDev =
    "Inter-|   Receive                                                |  Transmit\n"
    " face |bytes    packets errs drop fifo frame compressed multicast|bytes    packets errs drop fifo colls carrier "
    "compressed\n"
    "    lo: 5000000 100 0 0 0 0 0 0 5000000 100 0 0 0 0 0 0\n"
    "wlp2s0: 1000 10 0 0 0 0 0 0 2000 20 0 0 0 0 0 0\n";

// Mixes entries that count with entries that must be left out: a partition, a loop device,
// loopback traffic and a second thermal zone. The removable drive counts for bytes but not for
// busy time.
std::vector<std::pair<std::string, std::string>> laptop() {
  return {
      {"proc/stat", "cpu  100 5 50 800 20 3 2 0 0 0\ncpu0 50 2 25 400 10 1 1 0 0 0"},
      {"proc/diskstats",
       "   259       0 nvme0n1 100 0 2048 40 50 0 4096 60 0 90 100 0 0 0 0\n"
       "   259       1 nvme0n1p1 90 0 2000 30 40 0 4000 50 0 80 90 0 0 0 0\n"
       "     8       0 sda 10 0 100 5 10 0 200 5 0 10 10 0 0 0 0\n"
       "     7       0 loop0 5 0 10 1 0 0 0 0 0 1 1 0 0 0 0"},
      {"sys/block/nvme0n1/device/model", "SAMSUNG"},
      {"sys/block/nvme0n1/removable", "0"},
      {"sys/block/sda/device/model", "USB stick"},
      {"sys/block/sda/removable", "1"},
      {"sys/block/loop0/removable", "0"},
      {"proc/net/route", kRoutes},
      {"proc/net/dev", kNetDev},
      {"sys/class/net/lo/type", "772"},
      {"sys/class/net/wlp2s0/type", "1"},
      {"sys/class/net/wlp2s0/speed", "866"},
      {"proc/meminfo", "MemTotal:       16000000 kB\nMemFree:         2000000 kB\nMemAvailable:    6000000 kB"},
      {"proc/pressure/memory", "some avg10=12.50 avg60=3.00 avg300=1.00 total=1\nfull avg10=0.00 avg60=0.00 "
                               "avg300=0.00 total=0"},
      {"sys/class/thermal/thermal_zone0/type", "acpitz"},
      {"sys/class/thermal/thermal_zone0/temp", "45000"},
      {"sys/class/thermal/thermal_zone1/type", "x86_pkg_temp"},
      {"sys/class/thermal/thermal_zone1/temp", "61250"},
      {"sys/class/hwmon/hwmon3/name", "thinkpad"},
      {"sys/class/hwmon/hwmon3/fan1_input", "2400"},
      {"sys/class/hwmon/hwmon3/fan1_max", "5200"},
      {"sys/class/hwmon/hwmon3/fan2_input", "2900"},
      {"sys/class/hwmon/hwmon3/fan2_max", "5400"},
      {"sys/class/power_supply/BAT0/type", "Battery"},
  };
}

// What this VM has: no battery, fans, thermal zones or link speed.
std::vector<std::pair<std::string, std::string>> virtualMachine() {
  // vda has no removable file and the link speed is -1, two gaps that the test of this tree relies
  // on.
  return {
      {"proc/stat", "cpu  10 0 10 980 0 0 0 0 0 0"},
      {"proc/diskstats", "   252       0 vda 10 0 80 4 10 0 160 6 0 10 10 0 0 0 0"},
      {"sys/block/vda/device/vendor", "0x1af4"},
      {"proc/net/route",
       "Iface\tDestination\tGateway\tFlags\tRefCnt\tUse\tMetric\tMask\tMTU\tWindow\tIRTT\n"
       "ens3\t00000000\t0102000A\t0003\t0\t0\t0\t00000000\t0\t0\t0\n"},
      {"proc/net/dev", "h1\nh2\n  ens3: 500 5 0 0 0 0 0 0 700 7 0 0 0 0 0 0\n"},
      {"sys/class/net/ens3/speed", "-1"},
      {"proc/meminfo", "MemTotal:        4000000 kB\nMemAvailable:    3000000 kB"},
  };
}

TEST(ProcLoadSourceTest, Laptop) {
  FakeTree tree(laptop());
  uint64_t now = 7'000'000'000;
  ProcLoadSource source(tree.root(), [&] { return now; });
  // The link speed is 0 until counters() has run, so call counters() before instant().
  EXPECT_EQ(source.instant().linkBitsPerSecond, 0u);  // before any counters
  const auto c = source.counters();
  EXPECT_EQ(c.time, now);
  EXPECT_EQ(c.cpuUser, 100u);
  EXPECT_EQ(c.cpuNice, 5u);
  // System time includes interrupts and soft interrupts: 50 + 3 + 2 = 55. Idle time includes I/O
  // wait: 800 + 20 = 820. The cpu0 line is not added, since the cpu line already sums the cores.
  EXPECT_EQ(c.cpuSystem, 55u);
  EXPECT_EQ(c.cpuIdle, 820u);
  // The drive and the USB stick count; the partition and the loop device do not.
  EXPECT_EQ(c.diskRead, (2048u + 100u) * 512u);
  // The kernel counts in sectors of 512 bytes here, whatever the drive's own sector size.
  EXPECT_EQ(c.diskWrite, (4096u + 200u) * 512u);
  // 40 ms reading plus 60 ms writing, turned into nanoseconds.
  EXPECT_EQ(c.diskBusyTime, (40u + 60u) * 1'000'000u);  // the internal drive only
  EXPECT_EQ(c.netIn, 1000u);
  EXPECT_EQ(c.netOut, 2000u);

  const auto i = source.instant();
  EXPECT_EQ(i.linkBitsPerSecond, 866'000'000u);
  EXPECT_EQ(i.memoryTotal, 16'000'000LL * 1024);
  // Total minus available: 16,000,000 - 6,000,000 kB. Using MemFree would give 14,000,000 and
  // count reclaimable cache as used.
  EXPECT_EQ(i.memoryUsed, 10'000'000LL * 1024);
  EXPECT_EQ(i.memoryPressure, LoadReport::Pressure::warning);
  // The file holds thousandths of a degree: 61250 is 61.25, rounded to one decimal as 61.3.
  EXPECT_EQ(i.temperature, 61.3);  // the package sensor, not the ACPI zone
  // The second fan, which turns faster, is reported with its own maximum and not with the first
  // one's 5200.
  EXPECT_EQ(i.fan, (FanMath::Reading{2900, 5400}));
  EXPECT_EQ(i.gpu, std::nullopt);

  // The same counters serve as both ends, so the checks below keep to values taken from the
  // instant.
  const auto report = LoadMath::report(c, c, i);
  EXPECT_EQ(report.linkMbps, 866);
  EXPECT_EQ(report.temperature, 61.3);
}

TEST(ProcLoadSourceTest, VirtualMachine) {
  FakeTree tree(virtualMachine());
  ProcLoadSource source(tree.root(), [] { return uint64_t{1}; });
  const auto c = source.counters();
  EXPECT_EQ(c.diskRead, 80u * 512u);
  EXPECT_EQ(c.diskBusyTime, std::nullopt);  // removable unknown: not counted as internal
  EXPECT_EQ(c.netIn, 500u);
  const auto i = source.instant();
  EXPECT_EQ(i.linkBitsPerSecond, 0u);  // speed -1: unknown
  EXPECT_EQ(i.temperature, std::nullopt);
  EXPECT_EQ(i.fan, std::nullopt);
  // This tree has no pressure file, and that reads as normal.
  EXPECT_EQ(i.memoryPressure, LoadReport::Pressure::normal);
  const auto message = LoadMath::report(c, c, i).message();
  // An unknown link speed drops its key from the message, whereas a missing temperature or fan
  // stays in as null.
  EXPECT_FALSE(message.contains("linkMbps"));
  EXPECT_TRUE(message["temperature"].is_null());
  EXPECT_TRUE(message["fan"].is_null());
}

TEST(ProcLoadSourceTest, EmptyRootFallsBackEverywhere) {
  ProcLoadSource source("/nonexistent-halvern-root", [] { return uint64_t{5}; });
  const auto c = source.counters();
  // The time still comes from the clock. The sums are zero, while busy time is empty because no
  // internal drive was found.
  EXPECT_EQ(c, (LoadCounters{5, 0, 0, 0, 0, 0, 0, 0, 0, std::nullopt}));
  EXPECT_EQ(source.instant(), LoadInstant{});
}

TEST(TemperatureMathTest, Selection) {
  using Names = std::vector<std::optional<std::string>>;
  struct Case {
    const char* name;
    Names names;
    std::vector<int64_t> selected;
  };
  // The numbers are positions in the list of names. If die sensors are present, just those are
  // taken, here 0 and 2. Otherwise the names left after dropping unrelated ones are used, and a
  // sensor without a name stays in: PMU TP3w at 3 and the unnamed one at 4.
  const Case cases[] = {
      {"die sensors only", {"PMU tdie1", "gas gauge battery", "pACC MTR Temp Sensor0", std::nullopt}, {0, 2}},
      {"fallback skips unrelated", {"NAND CH0 temp", "PMU tcal", "Battery", "PMU TP3w", std::nullopt}, {3, 4}},
      {"case matters for die names", {"TDIE"}, {0}},
      {"nothing", {}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(TemperatureMath::selection(c.names), c.selected);
  }
  // 200.0 and 0.05 are out of range and dropped; of the rest 45.25 is the highest and rounds up to
  // 45.3.
  const double values[] = {200.0, 45.25, 0.05, 44.0};
  EXPECT_EQ(TemperatureMath::hottest(values), 45.3);
  // Neither value is in range, so the result is empty and not 0.
  const double none[] = {0.0, 131.0};
  EXPECT_EQ(TemperatureMath::hottest(none), std::nullopt);
  // The upper bound of 130.0 itself still counts.
  const double edges[] = {0.1, 130.0};
  EXPECT_EQ(TemperatureMath::hottest(edges), 130.0);
}

}  // namespace
}  // namespace halvern::agent::services
