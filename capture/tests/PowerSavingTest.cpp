/*
 * Checks three stages of power saving: a reading becomes a standby frame-rate limit, a changed
 * limit reaches observers, and sysfs files become a reading. The first two tests make their
 * readings by hand. The last one builds a small sysfs tree in a temporary folder and passes its
 * root to the reader, so the machine's own power state has no influence.
 */
#include "capture/PowerSaving.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <vector>

#include "capture/linux/SysPowerReading.hpp"

namespace halvern::capture {
namespace {

using Thermal = PowerSaving::ThermalState;

TEST(PowerSavingTest, LimitFromReading) {
  struct Case {
    bool lowPower;
    Thermal thermal;
    std::optional<int> limit;
  };
  const Case cases[] = {
      {true, Thermal::nominal, 30}, {false, Thermal::fair, std::nullopt}, {false, Thermal::nominal, std::nullopt},
      {false, Thermal::serious, 30}, {false, Thermal::critical, 30},     {true, Thermal::critical, 30},
  };
  for (const auto& c : cases) {
    // Adding 10 for low power gives the two nominal cases, and the two critical ones, different
    // trace numbers.
    SCOPED_TRACE(static_cast<int>(c.thermal) + (c.lowPower ? 10 : 0));
    EXPECT_EQ(PowerSaving::standbyFrameRateLimit(PowerSaving::Reading{c.lowPower, c.thermal}), c.limit);
  }
}

TEST(PowerSavingTest, ObserversHearOnlyChangesOfTheLimit) {
  PowerSaving::Reading reading{};
  // The callback captures `reading` by reference, so an assignment to it counts from the next
  // refresh().
  PowerSaving power([&] { return reading; });
  std::vector<int> calls;
  EXPECT_EQ(power.addObserver([&] { calls.push_back(1); }), 1);
  const int second = power.addObserver([&] { calls.push_back(2); });
  EXPECT_EQ(second, 2);
  EXPECT_EQ(power.addObserver([&] { calls.push_back(3); }), 3);
  power.removeObserver(second);
  power.removeObserver(99);  // never handed out: changes nothing

  struct Step {
    PowerSaving::Reading reading;
    std::optional<int> limit;
    // A running total: two observers remain after the removal, so a change of the limit adds 2.
    size_t callsAfter;
  };
  const Step steps[] = {
      {{false, Thermal::fair}, std::nullopt, 0},   // nominal → fair: same limit
      {{false, Thermal::serious}, 30, 2},          // the limit appears
      {{false, Thermal::critical}, 30, 2},         // serious → critical: same limit
      {{true, Thermal::nominal}, 30, 2},
      {{false, Thermal::nominal}, std::nullopt, 4},
  };
  for (const auto& step : steps) {
    reading = step.reading;
    power.refresh();
    EXPECT_EQ(power.standbyFrameRateLimit(), step.limit);
    EXPECT_EQ(calls.size(), step.callsAfter);
  }
  EXPECT_EQ(calls, (std::vector<int>{1, 3, 1, 3}));
}

TEST(PowerSavingTest, SystemReadingFromSysfs) {
  namespace fs = std::filesystem;
  const fs::path root = fs::path(::testing::TempDir()) / ("power-" + std::to_string(getpid()));
  const auto write = [&](const std::string& relative, const std::string& text) {
    fs::create_directories((root / relative).parent_path());
    std::ofstream(root / relative) << text << "\n";
  };
  // Clears what an earlier process with the same id may have left, or the empty-tree check below
  // would read old files.
  fs::remove_all(root);
  EXPECT_EQ(platform::readSystemPower(root.string()), PowerSaving::Reading{});  // nothing there

  write("sys/firmware/acpi/platform_profile", "balanced");
  write("sys/class/thermal/thermal_zone0/temp", "50000");
  write("sys/class/thermal/thermal_zone0/trip_point_0_type", "passive");
  write("sys/class/thermal/thermal_zone0/trip_point_0_temp", "60000");
  write("sys/class/thermal/thermal_zone0/trip_point_1_type", "hot");
  write("sys/class/thermal/thermal_zone0/trip_point_1_temp", "80000");
  write("sys/class/thermal/thermal_zone0/trip_point_2_type", "critical");
  write("sys/class/thermal/thermal_zone0/trip_point_2_temp", "95000");
  struct Case {
    const char* profile;
    const char* temp;
    PowerSaving::Reading expected;
  };
  // Trip points count as reached at equality: 60000 (60 °C) is already fair and 80000 serious. An
  // unreadable temperature falls back to nominal.
  const Case cases[] = {
      {"balanced", "50000", {false, Thermal::nominal}}, {"low-power", "50000", {true, Thermal::nominal}},
      {"quiet", "60000", {true, Thermal::fair}},        {"performance", "80000", {false, Thermal::serious}},
      {"balanced", "97000", {false, Thermal::critical}}, {"balanced", "garbage", {false, Thermal::nominal}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.profile) + " " + c.temp);
    write("sys/firmware/acpi/platform_profile", c.profile);
    write("sys/class/thermal/thermal_zone0/temp", c.temp);
    EXPECT_EQ(platform::readSystemPower(root.string()), c.expected);
  }
  fs::remove_all(root);
}

}  // namespace
}  // namespace halvern::capture
