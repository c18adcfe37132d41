/*
 * Tests the guard against a dimmed display, first with levels kept in a map and then with
 * backlight files in a scratch folder. start() records a baseline, and each check() compares new
 * readings with it, returns the levels to restore and moves the baseline for changes it accepts.
 * The watch does not write to the display; the caller puts the levels back, as the last test does
 * with both parts together.
 */
#include "agent/access/BrightnessWatch.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <limits>

#include "agent/access/linux/BacklightBrightness.hpp"
#include "test-support/ScratchFolder.hpp"

namespace halvern::agent::access {
namespace {

// Displays whose brightness the test sets; an absent entry is unreadable.
class FixedBrightness final : public DisplayBrightness {
 public:
  std::optional<float> brightness(uint32_t display) override {
    const auto it = levels.find(display);
    if (it == levels.end()) return std::nullopt;
    return it->second;
  }
  bool setBrightness(float value, uint32_t display) override {
    levels[display] = value;
    return true;
  }
  // The display number is the key; tests change or erase entries directly to act as an outside
  // change.
  std::map<uint32_t, float> levels;
};

using Pairs = std::vector<std::pair<uint32_t, float>>;

TEST(BrightnessWatchTest, RestoresOnlyADropBeyondTheToleranceWhileTheOwnerIsIdle) {
  struct Case {
    const char* name;
    float read;
    bool ownerActive;
    Pairs restored;
    float baselineAfter;
  };
  // From 0.5, a reading of 0.44 is a drop of 0.06 and is restored, while 0.46 is a drop of 0.04
  // and is accepted. A restored level leaves the baseline where it was; an accepted one replaces
  // it.
  const Case cases[] = {
      {"dimmed, owner idle", 0.44f, false, {{7, 0.5f}}, 0.5f},
      // Within the tolerance: taken as the new level.
      {"slightly dimmer", 0.46f, false, {}, 0.46f},
      {"dimmed by the owner", 0.3f, true, {}, 0.3f},
      {"brighter", 0.9f, false, {}, 0.9f},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FixedBrightness display;
    display.levels[7] = 0.5f;
    BrightnessWatch watch;
    watch.start({7}, display);
    display.levels[7] = c.read;
    EXPECT_EQ(watch.check({7}, display, c.ownerActive), c.restored);
    EXPECT_EQ(watch.baseline().at(7), c.baselineAfter);
  }
}

TEST(BrightnessWatchTest, BaselineFollowsLegitimateChangesAndNewDisplays) {
  FixedBrightness display;
  display.levels[1] = 0.5f;
  BrightnessWatch watch;
  watch.start({1, 2}, display);  // display 2 cannot be read yet
  EXPECT_FALSE(watch.baseline().contains(2));
  display.levels[1] = 0.9f;
  display.levels[2] = 0.2f;
  EXPECT_TRUE(watch.check({1, 2}, display, false).empty());  // 2 only gets its baseline
  display.levels[1] = 0.5f;
  display.levels[2] = 0.1f;
  // The baselines are now 0.9, raised by the previous check, and 0.2, first recorded there. Both
  // displays have dropped too far and come back in the order they were passed in.
  EXPECT_EQ(watch.check({1, 2}, display, false), (Pairs{{1, 0.9f}, {2, 0.2f}}));
  // Not put back (say the write failed): reported again.
  EXPECT_EQ(watch.check({1}, display, false), (Pairs{{1, 0.9f}}));
  display.levels.erase(1);
  EXPECT_TRUE(watch.check({1}, display, false).empty());
  // A display that cannot be read is skipped but keeps its baseline, so a drop can still be
  // noticed once it is readable again.
  EXPECT_EQ(watch.baseline().at(1), 0.9f);
  EXPECT_TRUE(watch.check({}, display, false).empty());
  watch.stop();
  EXPECT_TRUE(watch.baseline().empty());
}

class FakeBacklight {
 public:
  // Starts at full brightness, since the current level is set to the maximum.
  explicit FakeBacklight(int max) {
    folder_ = dir_.path() / "sys/class/backlight/acpi_video0";
    std::filesystem::create_directories(folder_);
    std::ofstream(folder_ / "max_brightness") << max << "\n";
    set(max);
  }
  void set(int level) const { std::ofstream(folder_ / "brightness") << level << "\n"; }
  [[nodiscard]] int level() const {
    // Stays -1 if the file cannot be opened, which no expected level matches.
    int value = -1;
    std::ifstream(folder_ / "brightness") >> value;
    return value;
  }
  [[nodiscard]] std::string root() const { return dir_.path().string(); }

 private:
  test_support::ScratchFolder dir_;
  std::filesystem::path folder_;
};

TEST(BacklightBrightnessTest, ReadsAndClampsThroughTheBacklightFiles) {
  FakeBacklight backlight(200);
  BacklightBrightness brightness(backlight.root());
  EXPECT_EQ(brightness.displays(), std::vector<uint32_t>{0});
  EXPECT_EQ(brightness.brightness(0), 1.0f);
  EXPECT_FALSE(brightness.brightness(1));
  struct Case {
    float value;
    bool accepted;
    int level;
  };
  // Values are clamped to 0 to 1 and scaled by the maximum: 1.7 becomes 200, -0.2 becomes 0 and
  // 0.5 becomes 100. The last two rows are refused and must leave the 100 from the row before, so
  // their order matters.
  for (const auto& c : {Case{1.7f, true, 200}, Case{-0.2f, true, 0}, Case{0.5f, true, 100},
                        Case{std::numeric_limits<float>::quiet_NaN(), false, 100},
                        Case{std::numeric_limits<float>::infinity(), false, 100}}) {
    SCOPED_TRACE(c.value);
    EXPECT_EQ(brightness.setBrightness(c.value, 0), c.accepted);
    EXPECT_EQ(backlight.level(), c.level);
  }
  EXPECT_FALSE(BacklightBrightness("/nonexistent").brightness(0));
}

TEST(BacklightBrightnessTest, AGuestWhoDimsTheDisplayGetsItPutBackAtTheNextCheck) {
  FakeBacklight backlight(100);
  // 80 of 100 is the level the watch records as its baseline.
  backlight.set(80);
  BacklightBrightness brightness(backlight.root());
  BrightnessWatch watch;
  watch.start(brightness.displays(), brightness);
  backlight.set(5);  // the guest turns the screen dark
  // What the once-a-second check does with what it finds.
  for (const auto& [display, level] : watch.check(brightness.displays(), brightness, false)) {
    EXPECT_TRUE(brightness.setBrightness(level, display));
  }
  EXPECT_EQ(backlight.level(), 80);
  // After the restore the reading equals the baseline again, so there is nothing left to put back.
  EXPECT_TRUE(watch.check(brightness.displays(), brightness, false).empty());
}

}  // namespace
}  // namespace halvern::agent::access
