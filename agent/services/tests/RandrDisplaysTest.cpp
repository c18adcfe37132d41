// RandR displays read from a private Xvfb, and the pure rules behind them.
#include "agent/services/linux/RandrDisplays.hpp"

#include <gtest/gtest.h>

#include "agent/services/linux/SysfsHardwareCollector.hpp"
#include "test-support/X11TestServer.hpp"

namespace halvern::agent::services {
namespace {

// The rate is the dot clock divided by the pixels of one whole frame, blanking included, then
// adjusted for the scan mode and rounded to whole hertz.
TEST(RandrDisplaysTest, RefreshFromModeTimings) {
  struct Case {
    const char* name;
    uint32_t dotClock, hTotal, vTotal;
    bool interlaced, doubleScan;
    int64_t hz;
  };
  // 148'500'000 / (2200 * 1125) is exactly 60, while 595 / 10 = 59.5 goes up to 60 and 594 / 10 =
  // 59.4 down to 59. Interlacing turns 30 into 60, and double scan turns 119.88 into 59.94, hence
  // 60. A zero clock or zero totals must give 0, not a division by zero.
  const Case cases[] = {
      {"1080p60", 148'500'000, 2200, 1125, false, false, 60},
      {"59.94 rounds up", 148'352'000, 2200, 1125, false, false, 60},
      {"exact half rounds away from zero", 595, 10, 1, false, false, 60},
      {"just under half rounds down", 594, 10, 1, false, false, 59},
      {"interlaced doubles", 74'250'000, 2200, 1125, true, false, 60},
      {"double scan halves", 50'350'000, 800, 525, false, true, 60},
      {"no dot clock", 0, 2200, 1125, false, false, 0},
      {"no totals (virtual server)", 148'500'000, 0, 0, false, false, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(randr::refreshHz(c.dotClock, c.hTotal, c.vTotal, c.interlaced, c.doubleScan), c.hz);
  }
}

TEST(RandrDisplaysTest, BuiltInConnectorNames) {
  for (const char* name : {"eDP-1", "eDP1", "LVDS-1", "LVDS1", "lvds", "DSI-1"}) {
    SCOPED_TRACE(name);
    EXPECT_TRUE(randr::isBuiltInConnector(name));
  }
  // "DP-1" is also the tail of "eDP-1", so a plain search for "DP" could not tell the two apart.
  // An empty name counts as external.
  for (const char* name : {"HDMI-1", "DP-1", "DisplayPort-0", "VGA-1", "screen", "Virtual-1", ""}) {
    SCOPED_TRACE(name);
    EXPECT_FALSE(randr::isBuiltInConnector(name));
  }
}

TEST(RandrDisplaysTest, XvfbOutputIsOneExternalDisplay) {
  test_support::X11TestServer x(1280, 720);
  // The checks below need a running server, so the test ends here if none came up.
  ASSERT_TRUE(x.ok());
  // Xvfb's output "screen" drives one CRTC with a mode that has no timings.
  EXPECT_EQ(randr::readDisplays(x.display()), (std::vector<HardwareReport::Display>{{1280, 720, 0, false}}));
  auto collector = SysfsHardwareCollector::desktop("/", "/", x.display());
  EXPECT_EQ(collector.displays(), (std::vector<HardwareReport::Display>{{1280, 720, 0, false}}));
}

TEST(RandrDisplaysTest, UnreachableServerGivesNoDisplays) {
  // A display number without a server and a malformed name both end as an empty list, not as an
  // error.
  EXPECT_TRUE(randr::readDisplays(":65000").empty());
  EXPECT_TRUE(randr::readDisplays("not a display").empty());
}

}  // namespace
}  // namespace halvern::agent::services
