/*
 * Checks how a hardware report is cleaned, written out and compared. A report is filled with raw
 * figures, sanitized() returns the cleaned report, and object() turns one into a JSON object whose
 * absent values are null. powerChange() ranks the difference between two power readings, and
 * modelNameFor() picks a display name from a given name and an identifier. The tables run in loops
 * that trace each row's name, so a failure points at its row.
 */
#include "agent/services/HardwareReport.hpp"

#include <gtest/gtest.h>

namespace halvern::agent::services {
namespace {

using Change = HardwareReport::PowerChange;
using Source = HardwareReport::Power::Source;

TEST(HardwareReportTest, Texts) {
  struct Case {
    const char* name;
    std::string computer, model, identifier, chip;
    std::string cleanComputer, cleanModel, cleanIdentifier, cleanChip;
  };
  // Each row holds four raw texts followed by the four expected ones. The identifier drops
  // characters such as space and slash, so "Mac 14/7" becomes "Mac147", and is cut at 32
  // characters, where the computer name is cut at 64. A text with nothing left falls back to "Mac"
  // for model and identifier and to "Apple" for the chip, but the computer name stays empty.
  const Case cases[] = {
      {"identifier trimmed of space and line feed", "a", "m", " Mac15,3\n", "c", "a", "m", "Mac15,3", "c"},
      {"identifier with space and slash", "a", "m", "Mac 14/7", "c", "a", "m", "Mac147", "c"},
      {"empty identifier", "a", "m", "", "c", "a", "m", "Mac", "c"},
      {"identifier of two exclamation marks", "a", "m", "!!", "c", "a", "m", "Mac", "c"},
      {"identifier of 40 characters", "a", "m", std::string(40, 'x'), "c", "a", "m", std::string(32, 'x'), "c"},
      {"a letter with a combining mark goes with it", "a", "m", "Mace\u0301x", "c", "a", "m", "Macx", "c"},
      {"line feed inside the name", "Studio\nMac", "m", "i", "c", "StudioMac", "m", "i", "c"},
      {"70 letters", std::string(70, 'n'), "m", "i", "c", std::string(64, 'n'), "m", "i", "c"},
      {"only spaces", "   ", "   ", "i", "", "", "Mac", "i", "Apple"},
      {"format and private-use characters", "A\u200Bb\uE000c\xff", "m", "i", " M1 ", "Abc", "m", "i", "M1"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    HardwareReport r;
    r.computerName = c.computer;
    r.modelName = c.model;
    r.modelIdentifier = c.identifier;
    r.chip = c.chip;
    // One call cleans all four texts, so a row also shows that the fields it is not about pass
    // through unchanged.
    const auto s = r.sanitized();
    EXPECT_EQ(s.computerName, c.cleanComputer);
    EXPECT_EQ(s.modelName, c.cleanModel);
    EXPECT_EQ(s.modelIdentifier, c.cleanIdentifier);
    EXPECT_EQ(s.chip, c.cleanChip);
  }
}

TEST(HardwareReportTest, Numbers) {
  HardwareReport r;
  r.performanceCores = -1;
  r.efficiencyCores = 300;
  r.gpuCores = 0;
  r.memoryBytes = -5;
  r.storageBytes = 100;
  r.storageFreeBytes = 200;
  // The adapter flag is left out here, and the comparison with make(100, true, true) below expects
  // it to end up true for this charging battery.
  r.battery = HardwareReport::Battery::make(105, true);
  r.power = HardwareReport::Power{Source::ups, -3};
  r.uptimeSeconds = 400'000'000;
  auto s = r.sanitized();
  // Out-of-range core counts are pulled to the nearest bound, -1 to 0 and 300 to 256, while a GPU
  // count of 0 becomes absent.
  EXPECT_EQ(s.performanceCores, 0);
  EXPECT_EQ(s.efficiencyCores, 256);
  EXPECT_EQ(s.gpuCores, std::nullopt);
  EXPECT_EQ(s.memoryBytes, 0);
  // Free space may not exceed the total: 200 free of 100 is reported as 100.
  EXPECT_EQ(s.storageFreeBytes, 100);
  EXPECT_EQ(s.battery, HardwareReport::Battery::make(100, true, true));
  EXPECT_EQ(s.power->upsPercent, 0);
  // The uptime is capped at 3650 days of 86,400 s, which is 315,360,000 s.
  EXPECT_EQ(s.uptimeSeconds, 315'360'000);
  // The GPU count is not clamped at the top either: 1024 is the largest value kept, and 1025 is
  // reported as absent.
  r.gpuCores = 1025;
  EXPECT_EQ(r.sanitized().gpuCores, std::nullopt);
  r.gpuCores = 1024;
  EXPECT_EQ(r.sanitized().gpuCores, 1024);
  r.battery->percent = -3;
  EXPECT_EQ(r.sanitized().battery->percent, 0);
}

TEST(HardwareReportTest, Displays) {
  HardwareReport r;
  // The first three entries are dropped for a width of 0, a height of 40000 and a width of 32769.
  // The other three stay, as 32768 is still a valid side. A refresh rate outside 0 to 1000 does
  // not cost the display its place: 1001 and -1 are set to 0.
  r.displays = {{0, 1080, 60, false}, {1920, 40000, 60, false}, {32769, 100, 60, false},
                {32768, 32768, 1001, true}, {800, 600, -1, false}, {800, 600, 1000, false}};
  // These bring the valid displays to 3 + 14 = 17, one above the limit of 16.
  for (int i = 0; i < 14; ++i) r.displays.push_back({100 + i, 100, 60, false});
  const auto s = r.sanitized();
  ASSERT_EQ(s.displays.size(), 16u);
  EXPECT_EQ(s.displays[0], (HardwareReport::Display{32768, 32768, 0, true}));
  EXPECT_EQ(s.displays[1].refreshHz, 0);
  EXPECT_EQ(s.displays[2].refreshHz, 1000);
  // Index 3 holds the display made with i = 0, so index 15 holds i = 12, which shows that order is
  // kept and the cut falls at the end.
  EXPECT_EQ(s.displays[15].width, 100 + 12);  // of 17 valid ones the last goes
}

TEST(HardwareReportTest, ObjectHasFourteenKeysWithNulls) {
  HardwareReport r;
  const auto o = r.object();
  EXPECT_EQ(o.size(), 14u);
  EXPECT_TRUE(o["gpuCores"].is_null());
  EXPECT_TRUE(o["battery"].is_null());
  EXPECT_TRUE(o["power"].is_null());
  EXPECT_EQ(o["modelIdentifier"], "Mac");
  EXPECT_EQ(o["chip"], "Apple");
  EXPECT_TRUE(o["displays"].is_array());
  // An absent percentage inside a present power object is written as null, so the key stays.
  r.power = HardwareReport::Power{Source::battery, std::nullopt};
  r.battery = HardwareReport::Battery::make(80, false, false);
  r.displays = {{2560, 1600, 60, true}};
  const auto p = r.object();
  // Comparing the dumped text also fixes the key order, which is alphabetical.
  EXPECT_EQ(p["power"].dump(), R"({"source":"battery","upsPercent":null})");
  EXPECT_EQ(p["battery"].dump(), R"({"charging":false,"onAdapter":false,"percent":80})");
  EXPECT_EQ(p["displays"].dump(), R"([{"builtIn":true,"height":1600,"refreshHz":60,"width":2560}])");
}

TEST(HardwareReportTest, PowerChanges) {
  using B = HardwareReport::Battery;
  using P = HardwareReport::Power;
  using R = HardwareReport::PowerReading;
  struct Case {
    const char* name;
    R from, to;
    Change change;
  };
  // A change of percentage alone is a level change. A flipped flag, another source, or a value
  // that appears or vanishes is a state change, and it outranks a level change in the same pair:
  // 80 to 79 percent together with a lost power entry gives state.
  const Case cases[] = {
      {"percent", R{B::make(80, true, true), std::nullopt}, R{B::make(79, true, true), std::nullopt}, Change::level},
      {"charging flips", R{B::make(80, true, true), std::nullopt}, R{B::make(80, false, true), std::nullopt},
       Change::state},
      {"battery appears", R{}, R{B::make(80, true), std::nullopt}, Change::state},
      {"ac to ups", R{std::nullopt, P{Source::ac, {}}}, R{std::nullopt, P{Source::ups, {}}}, Change::state},
      {"ups level", R{std::nullopt, P{Source::ups, 50}}, R{std::nullopt, P{Source::ups, 49}}, Change::level},
      {"ups percent vanishes", R{std::nullopt, P{Source::ups, 50}}, R{std::nullopt, P{Source::ups, {}}},
       Change::state},
      {"battery level with power state", R{B::make(80, true), P{Source::ac, {}}}, R{B::make(79, true), std::nullopt},
       Change::state},
      {"nothing", R{B::make(80, true), P{Source::ac, {}}}, R{B::make(80, true), P{Source::ac, {}}}, Change::none},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(HardwareReport::powerChange(c.from, c.to), c.change);
  }
}

TEST(HardwareReportTest, ModelName) {
  EXPECT_EQ(HardwareReport::modelNameFor("MacBook Air (M2)", "Mac14,2"), "MacBook Air (M2)");
  // A name of nothing but white space counts as no name, so the identifier decides. "iMacPro1,1"
  // must give "iMac Pro" and not "iMac", so the more specific family has to win, as it does for
  // "MacBookPro" and "Macmini" over plain "Mac".
  EXPECT_EQ(HardwareReport::modelNameFor(" \n", "iMacPro1,1"), "iMac Pro");
  EXPECT_EQ(HardwareReport::modelNameFor(std::nullopt, "Mac14,2"), "Mac");
  EXPECT_EQ(HardwareReport::modelNameFor(std::nullopt, "MacBookPro18,1"), "MacBook Pro");
  EXPECT_EQ(HardwareReport::modelNameFor(std::nullopt, "Macmini9,1"), "Mac mini");
  EXPECT_EQ(sourceFrom("ups"), Source::ups);
  // The source text is matched with its case.
  EXPECT_EQ(sourceFrom("UPS"), std::nullopt);
}

}  // namespace
}  // namespace halvern::agent::services
