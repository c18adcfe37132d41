/*
 * Feeds short power listings to SystemPowerSettings::parse and checks the two settings read from
 * them, wake for network and restart after power failure. The rows of one table pair a listing
 * with its expected values, and a single loop runs them all. Together they pin down that just the
 * lines under the "AC Power:" header count, and that a setting not read there stays unknown.
 */
#include "agent/services/SystemPowerSettings.hpp"

#include <gtest/gtest.h>

namespace halvern::agent::services {
namespace {

using host_control::SystemSetting;

TEST(SystemPowerSettingsTest, ReadsOnlyTheMainsBlock) {
  struct Case {
    const char* name;
    std::string text;
    SystemSetting womp;
    SystemSetting autorestart;
  };
  // In the row with the spaced name, the second word of "Sleep On Power Button 1" is "On", so that
  // line touches neither setting and the womp line after it still counts.
  const Case cases[] = {
      {"battery block does not count", "Battery Power:\n womp 1\nAC Power:\n sleep 1\n", SystemSetting::unknown,
       SystemSetting::unknown},
      {"runs of spaces between name and value", "AC Power:\n womp           1\n autorestart    0\n", SystemSetting::on,
       SystemSetting::off},
      {"a name with spaces records its second word", "AC Power:\n Sleep On Power Button 1\n womp 1\n",
       SystemSetting::on, SystemSetting::unknown},
      // Only "1" and "0" are readable values.
      {"value 2 is unknown", "AC Power:\n autorestart 2\n", SystemSetting::unknown, SystemSetting::unknown},
      {"a lone name is ignored", "AC Power:\n womp\n", SystemSetting::unknown, SystemSetting::unknown},
      {"an indented line ending in a colon keeps the section", "AC Power:\n note:\n womp 1\n", SystemSetting::on,
       SystemSetting::unknown},
      {"the later of two lines wins", "AC Power:\n womp 1\n womp 0\n", SystemSetting::off, SystemSetting::unknown},
      {"carriage returns and line feeds", "AC Power:\r\n womp 1\r\n autorestart 1\r\n", SystemSetting::on,
       SystemSetting::on},
      {"tab-indented lines", "AC Power:\n\twomp\t1\n", SystemSetting::on, SystemSetting::unknown},
      {"a section after the mains block ends it", "AC Power:\n womp 1\nUPS Power:\n womp 0\n", SystemSetting::on,
       SystemSetting::unknown},
      {"empty output", "", SystemSetting::unknown, SystemSetting::unknown},
      {"no header at all", " womp 1\n autorestart 0\n", SystemSetting::unknown, SystemSetting::unknown},
      {"line separators outside ASCII", "AC Power:\u2028 womp 1\u2029 autorestart 0\u0085", SystemSetting::on,
       SystemSetting::off},
  };
  for (const auto& c : cases) {
    // The rows share the same two checks, so this adds the row's name to a failure message.
    SCOPED_TRACE(c.name);
    const auto parsed = SystemPowerSettings::parse(c.text);
    EXPECT_EQ(parsed.wakeForNetwork, c.womp);
    EXPECT_EQ(parsed.restartAfterPowerFailure, c.autorestart);
  }
}

}  // namespace
}  // namespace halvern::agent::services
