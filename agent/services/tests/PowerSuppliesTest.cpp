/*
 * Checks how the power supply entries of a fake /sys tree are read as two answers: whether the
 * machine has a battery, and whether it runs from that or from the adapter. Each case writes its
 * files into a FakeTree and builds a PowerSupplies on its root. Without entries that count, the
 * answer is a machine on the adapter with no battery.
 */
#include "agent/services/linux/PowerSupplies.hpp"

#include <gtest/gtest.h>

#include "agent/services/tests/FakeTree.hpp"

namespace halvern::agent::services {
namespace {

using host_control::PowerSource;

TEST(PowerSuppliesTest, LaptopAndVirtualMachine) {
  struct Case {
    const char* name;
    std::vector<std::pair<std::string, std::string>> files;
    bool battery;
    PowerSource source;
  };
  // The second laptop has no scope file and its battery still counts, whereas a scope of Device
  // keeps the mouse's discharging battery from deciding the source.
  const Case cases[] = {
      {"laptop on mains",
       {{"sys/class/power_supply/AC/type", "Mains"},
        {"sys/class/power_supply/AC/online", "1"},
        {"sys/class/power_supply/BAT0/type", "Battery"},
        {"sys/class/power_supply/BAT0/scope", "System"},
        {"sys/class/power_supply/BAT0/status", "Charging"}},
       true,
       PowerSource::adapter},
      {"laptop on battery",
       {{"sys/class/power_supply/AC/type", "Mains"},
        {"sys/class/power_supply/AC/online", "0"},
        {"sys/class/power_supply/BAT0/type", "Battery"},
        {"sys/class/power_supply/BAT0/status", "Discharging"}},
       true,
       PowerSource::battery},
      // A wireless mouse's battery is not the machine's.
      {"desktop with a mouse battery",
       {{"sys/class/power_supply/hidpp_battery_0/type", "Battery"},
        {"sys/class/power_supply/hidpp_battery_0/scope", "Device"},
        {"sys/class/power_supply/hidpp_battery_0/status", "Discharging"}},
       false,
       PowerSource::adapter},
      {"virtual machine without supplies", {{"sys/class/dmi/id/sys_vendor", "QEMU"}}, false, PowerSource::adapter},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeTree tree(c.files);
    PowerSupplies supplies(tree.root());
    EXPECT_EQ(supplies.hasBattery(), c.battery);
    EXPECT_EQ(supplies.source(), c.source);
  }
}

// A root that does not exist gives the same answer as a machine without supplies, not an error.
TEST(PowerSuppliesTest, MissingRootReadsAsAdapterWithoutBattery) {
  PowerSupplies supplies("/nonexistent-halvern-root");
  EXPECT_FALSE(supplies.hasBattery());
  EXPECT_EQ(supplies.source(), PowerSource::adapter);
}

}  // namespace
}  // namespace halvern::agent::services
