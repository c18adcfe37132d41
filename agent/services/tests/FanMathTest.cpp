/*
 * Checks FanMath's arithmetic with tables of cases, then HwmonFanSensor against fake /sys trees.
 * The FanMath tests cover key codes, number decoding, the choice of the fastest fan and the
 * 80-byte packet. The sensor tests rewrite files between reads to show what is read afresh and
 * what is remembered from the first search.
 */
#include "agent/services/FanMath.hpp"

#include <gtest/gtest.h>

#include <array>

#include "agent/services/linux/HwmonFanSensor.hpp"
#include "agent/services/tests/FakeTree.hpp"

namespace halvern::agent::services {
namespace {

using Pair = std::pair<std::optional<double>, std::optional<double>>;

TEST(FanMathTest, Codes) {
  // The first character lands in the highest byte: F, N, u, m are 46, 4E, 75, 6D. Shorter text is
  // not padded, and characters after the fourth are ignored.
  EXPECT_EQ(FanMath::code("FNum"), 0x464E756Du);
  EXPECT_EQ(FanMath::code("Ac"), 0x4163u);
  EXPECT_EQ(FanMath::code("FNumX"), 0x464E756Du);
  EXPECT_EQ(FanMath::fanKey(0, "Ac"), FanMath::code("F0Ac"));
  EXPECT_EQ(FanMath::fanKey(9, "Mx"), FanMath::code("F9Mx"));
  // The fan number takes one character of the four-character key, so only 0 to 9 can be expressed.
  EXPECT_EQ(FanMath::fanKey(10, "Ac"), std::nullopt);
  EXPECT_EQ(FanMath::fanKey(-1, "Ac"), std::nullopt);
}

// Byte order depends on the type. The integers have the high byte first, 0x07 * 256 + 0xD0 = 2000,
// while the float has the low byte first, so 00 00 FA 44 is 0x44FA0000, also 2000.
TEST(FanMathTest, Decode) {
  struct Case {
    const char* name;
    uint32_t type;
    std::vector<uint8_t> bytes;
    std::optional<double> value;
  };
  const Case cases[] = {
      {"ui16 big-endian", FanMath::typeUInt16, {0x07, 0xD0}, 2000},
      {"ui32 big-endian", FanMath::typeUInt32, {0x00, 0x00, 0x07, 0xD0}, 2000},
      {"flt little-endian", FanMath::typeFloat, {0x00, 0x00, 0xFA, 0x44}, 2000.0},
      {"ui8 ignores extra bytes", FanMath::typeUInt8, {0x2A, 0xFF}, 42},
      // Too few bytes, or an unknown type.
      {"flt of 2 bytes", FanMath::typeFloat, {0x00, 0x00}, std::nullopt},
      {"ui16 of 1 byte", FanMath::typeUInt16, {0x07}, std::nullopt},
      {"ui8 of nothing", FanMath::typeUInt8, {}, std::nullopt},
      {"unknown type", FanMath::code("fpe2"), {0x07, 0xD0}, std::nullopt},
  };
  for (const auto& c : cases) {
    // Names the table row in any failure message, as the same check runs for all rows.
    SCOPED_TRACE(c.name);
    EXPECT_EQ(FanMath::decode(c.type, c.bytes), c.value);
  }
}

// A fan counts only when both its speed and its maximum are present and plausible. Standing still
// is a reading of 0, which differs from no reading at all. Speeds are rounded, so 1200.4 and
// 1200.6 become 1200 and 1201 and the second wins.
TEST(FanMathTest, Fastest) {
  struct Case {
    const char* name;
    std::vector<Pair> fans;
    std::optional<FanMath::Reading> expected;
  };
  const Case cases[] = {
      {"rounded, the faster wins", {{1200.4, 5000.0}, {1200.6, 6000.0}}, FanMath::Reading{1201, 6000}},
      {"a tie keeps the first", {{1500.0, 5000.0}, {1500.0, 6000.0}}, FanMath::Reading{1500, 5000}},
      {"standing still is plausible", {{0.0, 5000.0}}, FanMath::Reading{0, 5000}},
      {"a zero maximum never qualifies", {{1000.0, 0.0}}, std::nullopt},
      {"20000 qualifies", {{20000.0, 20000.0}}, FanMath::Reading{20000, 20000}},
      {"20000.5 does not", {{20000.5, 6000.0}}, std::nullopt},
      {"negative speed", {{-1.0, 6000.0}}, std::nullopt},
      {"a missing value", {{std::nullopt, 6000.0}, {1000.0, std::nullopt}}, std::nullopt},
      {"half rounds away from zero", {{2.5, 10.5}}, FanMath::Reading{3, 11}},
      {"no fans", {}, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(FanMath::fastest(c.fans), c.expected);
  }
}

TEST(FanMathTest, PacketLayout) {
  std::array<uint8_t, 80> buffer;
  // Filled with a non-zero pattern so that the zeros checked below prove request cleared the
  // buffer.
  buffer.fill(0xEE);
  FanMath::Packet::request(buffer, FanMath::code("FNum"), FanMath::Packet::commandReadKeyInfo, 0);
  // The key is stored low byte first, so the text "FNum" appears backwards.
  EXPECT_EQ(buffer[0], 'm');
  EXPECT_EQ(buffer[1], 'u');
  EXPECT_EQ(buffer[2], 'N');
  EXPECT_EQ(buffer[3], 'F');
  EXPECT_EQ(buffer[42], 9);
  // Apart from the key and the command in byte 42, the packet must be zero.
  for (size_t i = 4; i < 80; ++i) {
    if (i != 42) {
      EXPECT_EQ(buffer[i], 0) << i;
    }
  }
  // One byte short of a packet: request must leave the buffer alone rather than write part of it.
  std::array<uint8_t, 79> shortBuffer;
  shortBuffer.fill(0xEE);
  FanMath::Packet::request(shortBuffer, 1, 5, 2);
  EXPECT_EQ(shortBuffer[0], 0xEE);

  // Key info: sizes 1 to 32 only, and a zero result byte.
  struct Case {
    uint32_t size;
    uint8_t result;
    bool ok;
  };
  // 0 and 33 lie just outside the allowed sizes and 32 is the largest allowed. Size 2 would pass
  // but for its result byte.
  for (const Case c : {Case{0, 0, false}, Case{33, 0, false}, Case{32, 0, true}, Case{2, 1, false}}) {
    SCOPED_TRACE(c.size);
    std::array<uint8_t, 80> reply{};
    reply[28] = static_cast<uint8_t>(c.size);
    const uint32_t type = FanMath::typeUInt16;
    // Writes the type low byte first into bytes 32 to 35, the order keyInfo has to undo.
    for (size_t i = 0; i < 4; ++i) reply[32 + i] = static_cast<uint8_t>(type >> (8 * i));
    reply[40] = c.result;
    const auto info = FanMath::Packet::keyInfo(reply);
    EXPECT_EQ(info.has_value(), c.ok);
    if (info) {
      EXPECT_EQ(info->first, c.size);
      EXPECT_EQ(info->second, type);
    }
  }
  std::array<uint8_t, 80> reply{};
  // The value starts at byte 48, so 32 bytes reach exactly to the packet's end at 80 and a size of
  // 33 would run past it.
  reply[48] = 0x07;
  reply[49] = 0xD0;
  EXPECT_EQ(FanMath::Packet::value(reply, 2, FanMath::typeUInt16), 2000);
  EXPECT_EQ(FanMath::Packet::value(reply, 33, FanMath::typeUInt16), std::nullopt);
  // The same bytes gave 2000 above; a non-zero result byte alone must now void them.
  reply[40] = 1;
  EXPECT_EQ(FanMath::Packet::value(reply, 2, FanMath::typeUInt16), std::nullopt);
}

TEST(HwmonFanSensorTest, LaptopWithTwoFans) {
  FakeTree tree({{"sys/class/hwmon/hwmon0/name", "acpitz"},
                 {"sys/class/hwmon/hwmon2/name", "applesmc"},
                 {"sys/class/hwmon/hwmon2/fan1_input", "1800"},
                 {"sys/class/hwmon/hwmon2/fan1_max", "5500"},
                 {"sys/class/hwmon/hwmon2/fan2_input", "2100"},
                 {"sys/class/hwmon/hwmon2/fan2_max", "6000"},
                 // A fan without a maximum does not count.
                 {"sys/class/hwmon/hwmon2/fan3_input", "9000"}});
  HwmonFanSensor sensor(tree.root());
  // Fan 2 wins with 2100 against 1800, and the maximum reported is its own.
  EXPECT_EQ(sensor.read(), (FanMath::Reading{2100, 6000}));
  tree.write("sys/class/hwmon/hwmon2/fan1_input", "2600");
  // Speeds are read anew on each call, and the maximum changes along with the winning fan.
  EXPECT_EQ(sensor.read(), (FanMath::Reading{2600, 5500}));
  // An unreadable fan drops out of that read only.
  tree.write("sys/class/hwmon/hwmon2/fan1_input", "garbage");
  // The earlier 2600 must not linger, so fan 2 wins again.
  EXPECT_EQ(sensor.read(), (FanMath::Reading{2100, 6000}));
  EXPECT_FALSE(sensor.unavailable());
}

TEST(HwmonFanSensorTest, VirtualMachineWithoutFansStaysUnavailable) {
  FakeTree tree({{"sys/class/hwmon/hwmon0/name", "acpitz"}, {"sys/class/hwmon/hwmon0/temp1_input", "27800"}});
  HwmonFanSensor sensor(tree.root());
  // The first read does the searching, so it has to come before the check of unavailable.
  EXPECT_EQ(sensor.read(), std::nullopt);
  EXPECT_TRUE(sensor.unavailable());
  // Found later, still not looked for again.
  tree.write("sys/class/hwmon/hwmon0/fan1_input", "1000");
  tree.write("sys/class/hwmon/hwmon0/fan1_max", "5000");
  // The fan now has both files it needs, so only the remembered outcome of the first search can
  // explain an empty result.
  EXPECT_EQ(sensor.read(), std::nullopt);
}

}  // namespace
}  // namespace halvern::agent::services
