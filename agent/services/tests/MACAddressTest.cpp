/*
 * Checks how texts and raw bytes become MAC and IPv4 addresses, and how a wake packet is laid out
 * from a MAC address. Parsing and byte conversion give an empty optional on refusal, so the tests
 * look at the result before they read it. Accepted values are printed back with description(),
 * which ties parsing to one normal written form.
 */
#include "agent/services/MACAddress.hpp"

#include <gtest/gtest.h>

#include "agent/services/MagicPacket.hpp"

namespace halvern::agent::services {
namespace {

TEST(MACAddressTest, TextForms) {
  struct Case {
    const char* text;
    const char* description;  // nullptr: refused
  };
  const Case cases[] = {
      {"AA-BB-CC-DD-EE-FF", "aa:bb:cc:dd:ee:ff"},
      {"aa:bb:cc:dd:ee:ff", "aa:bb:cc:dd:ee:ff"},
      {"02:00:00:00:00:01", "02:00:00:00:00:01"},  // locally administered unicast
      // With "-" anywhere, "-" is the separator: two pieces.
      {"aa-bb:cc:dd:ee:ff", nullptr},
      {"a:bb:cc:dd:ee:ff", nullptr},  // 16 characters
      {"aa:bb:cc:dd:ee:fg", nullptr},
      {"aa:bb:cc:dd:ee:ff:", nullptr},
      {"aabb:cc:dd:ee:ff:0", nullptr},  // 17 characters, wrong pieces
      {"aa::bb:cc:dd:ee:f", nullptr},
      {"+a:bb:cc:dd:ee:ff", nullptr},
      // All zero, and group addresses (broadcast among them).
      {"00:00:00:00:00:00", nullptr},
      {"01:00:5e:00:00:01", nullptr},
      {"ff:ff:ff:ff:ff:ff", nullptr},
      {"", nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const auto mac = MACAddress::parse(c.text);
    if (!c.description) {
      EXPECT_FALSE(mac);
      continue;
    }
    ASSERT_TRUE(mac);
    EXPECT_EQ(mac->description(), c.description);
  }
  // Both spellings yield equal values: neither the separator nor the letter case is part of the
  // address.
  EXPECT_EQ(MACAddress::parse("AA-BB-CC-DD-EE-FF"), MACAddress::parse("aa:bb:cc:dd:ee:ff"));
}

TEST(MACAddressTest, FromBytesNeedsExactlySix) {
  const uint8_t bytes[7] = {1, 2, 3, 4, 5, 6, 7};
  EXPECT_FALSE(MACAddress::fromBytes({bytes, 5}));
  EXPECT_FALSE(MACAddress::fromBytes({bytes, 7}));
  ASSERT_TRUE(MACAddress::fromBytes({bytes, 6}));
  // 0x01 has the group bit set, so parse() would refuse the same address as text; raw bytes get no
  // such check.
  EXPECT_EQ(MACAddress::fromBytes({bytes, 6})->description(), "01:02:03:04:05:06");  // no unicast check
}

TEST(IPv4Test, TextForms) {
  struct Case {
    const char* text;
    bool accepted;
  };
  const Case cases[] = {
      {"192.168.1.255", true},
      {"255.255.255.255", true},
      {"192.168.1", false},
      {"1.2.3.4.5", false},
      {"192.168.001.25x", false},  // 15 characters, not a number
      {"1234567890123456", false},  // 16 characters
      {"192.168.1.256", false},
      {"192..1.1", false},
      {"", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const auto address = IPv4::parse(c.text);
    EXPECT_EQ(address.has_value(), c.accepted);
    if (address) {
      // An accepted text must come back unchanged, which works because the accepted cases are
      // already plain decimal without leading zeros.
      EXPECT_EQ(address->description(), c.text);
    }
  }
  EXPECT_EQ(IPv4::parse("255.255.255.255"), IPv4::limitedBroadcast);
  // Network byte order: the first byte of the text is the first in memory.
  const auto address = IPv4::parse("10.0.0.1");
  ASSERT_TRUE(address);
  EXPECT_EQ(reinterpret_cast<const uint8_t*>(&address->value)[0], 10);
}

TEST(MagicPacketTest, SixFFsThenSixteenCopies) {
  const auto mac = MACAddress::parse("aa:bb:cc:dd:ee:ff");
  ASSERT_TRUE(mac);
  const auto packet = MagicPacket::make(*mac);
  ASSERT_EQ(packet.size(), 102u);
  for (size_t i = 0; i < 6; ++i) EXPECT_EQ(packet[i], 0xFF);
  // Index 6 holds the first MAC byte and the pattern repeats every six bytes up to index 101,
  // where (101 - 6) % 6 = 5 is the last byte of the sixteenth copy: 6 + 16 * 6 = 102 bytes.
  for (size_t i = 6; i < packet.size(); ++i) EXPECT_EQ(packet[i], mac->bytes[(i - 6) % 6]) << i;
}

}  // namespace
}  // namespace halvern::agent::services
