/*
 * Tests the byte form of a device descriptor and the numbers its enumerations have on the wire.
 * Descriptors are encoded, compared with fixed hex and decoded again; bad descriptors must fail in
 * canonicalBytes and bad bytes in deviceFromCanonicalBytes, each with an exact error. These
 * numbers are part of the encoded form, so changing one changes the bytes written for the same
 * device.
 */
#include "trust-crypto/CanonicalDevice.hpp"

#include <gtest/gtest.h>

#include "trust-crypto/WireValues.hpp"
#include "trust-crypto/tests/OpenSslTool.hpp"

namespace halvern::trust_crypto {
namespace {

using testing::hex;
using base::Bytes;

TEST(CanonicalDeviceTest, WritesTheByteTable) {
  struct Case {
    const char* name;
    DeviceDescriptor device;
    const char* bytes;
  };
  // The layout is kind, platform, browser, a two-byte big-endian model length, then the model. The
  // iPad row reads 01, 03, 00 for no browser, 0004, and 69 50 61 64 for the four letters.
  const Case cases[] = {
      {"app without model", {DeviceKind::app, DevicePlatform::mac, std::nullopt, std::nullopt}, "0101000000"},
      {"app with empty model", {DeviceKind::app, DevicePlatform::mac, std::nullopt, ""}, "0101000000"},
      {"app with model", {DeviceKind::app, DevicePlatform::ipad, std::nullopt, "iPad"}, "010300000469506164"},
      {"browser", {DeviceKind::browser, DevicePlatform::linux, BrowserFamily::chrome, std::nullopt}, "0205010000"},
      {"other platform, other browser",
       {DeviceKind::browser, DevicePlatform::other, BrowserFamily::other, std::nullopt},
       "0208050000"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto bytes = canonicalBytes(c.device);
    ASSERT_TRUE(bytes.has_value());
    EXPECT_EQ(*bytes, hex(c.bytes));
    auto back = deviceFromCanonicalBytes(*bytes);
    ASSERT_TRUE(back.has_value());
    // An empty model reads back as absent.
    DeviceDescriptor expected = c.device;
    // Absent and empty models both encode as length 0, so the decoder cannot tell them apart and
    // the expectation has to be adjusted.
    if (expected.model && expected.model->empty()) expected.model.reset();
    EXPECT_EQ(*back, expected);
  }
}

TEST(CanonicalDeviceTest, RefusesBadDescriptors) {
  struct Case {
    const char* name;
    DeviceDescriptor device;
    TrustFormatError error;
  };
  // Each row breaks one rule and leaves the other fields valid, so the expected error can have
  // just one cause.
  const Case cases[] = {
      {"app with browser family", {DeviceKind::app, DevicePlatform::mac, BrowserFamily::safari, std::nullopt},
       TrustFormatError::invalidField("browser")},
      {"33-byte model", {DeviceKind::app, DevicePlatform::mac, std::nullopt, std::string(33, 'm')},
       TrustFormatError::tooLarge("model")},
      {"model with newline", {DeviceKind::app, DevicePlatform::mac, std::nullopt, "a\nb"},
       TrustFormatError::invalidField("model")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto bytes = canonicalBytes(c.device);
    ASSERT_FALSE(bytes.has_value());
    EXPECT_EQ(bytes.error(), c.error);
  }
  // 32 bytes is the longest model accepted; the table above refuses 33.
  EXPECT_TRUE(canonicalBytes({DeviceKind::app, DevicePlatform::mac, std::nullopt, std::string(32, 'm')}).has_value());
}

TEST(CanonicalDeviceTest, RefusesBadBytes) {
  struct Case {
    const char* name;
    const char* bytes;
    TrustFormatError error;
  };
  // "app with browser" uses browser value 1, which is valid for a browser, so the refusal comes
  // from its combination with kind 1. "model cut short" announces two bytes and supplies one.
  // "trailing byte" is a complete five-byte descriptor with one byte left over.
  const Case cases[] = {
      {"kind 0", "0001000000", TrustFormatError::invalidField("kind")},
      {"kind 3", "0301000000", TrustFormatError::invalidField("kind")},
      {"platform 0", "0100000000", TrustFormatError::invalidField("platform")},
      {"platform 9", "0109000000", TrustFormatError::invalidField("platform")},
      {"browser 6", "0201060000", TrustFormatError::invalidField("browser")},
      {"app with browser", "0101010000", TrustFormatError::invalidField("browser")},
      {"empty", "", TrustFormatError::truncated()},
      {"no model count", "010100", TrustFormatError::truncated()},
      {"model cut short", "0101000002aa", TrustFormatError::truncated()},
      {"trailing byte", "010100000000", TrustFormatError::trailingBytes()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto device = deviceFromCanonicalBytes(hex(c.bytes));
    ASSERT_FALSE(device.has_value());
    EXPECT_EQ(device.error(), c.error);
  }
}

TEST(CanonicalDeviceTest, WireValuesOfEveryEnumeration) {
  EXPECT_EQ(wireValue(DeviceKind::app), 1);
  EXPECT_EQ(wireValue(DeviceKind::browser), 2);
  EXPECT_EQ(wireValue(DevicePlatform::mac), 1);
  EXPECT_EQ(wireValue(DevicePlatform::chromeos), 7);
  EXPECT_EQ(wireValue(DevicePlatform::other), 8);
  // An absent family is written as 0, which is why no real family may use that value.
  EXPECT_EQ(wireValue(std::optional<BrowserFamily>{}), 0);
  EXPECT_EQ(wireValue(BrowserFamily::chrome), 1);
  EXPECT_EQ(wireValue(BrowserFamily::edge), 4);
  EXPECT_EQ(wireValue(TrustMode::observe), 1);
  EXPECT_EQ(wireValue(TrustMode::enforced), 3);
  EXPECT_EQ(wireValue(TrustAddedBy::atMac), 1);
  EXPECT_EQ(wireValue(TrustAddedBy::migration), 3);
  // Runs past both ends of the valid range 1 to 3, so 0 and the values from 4 up must be refused.
  for (uint8_t b = 0; b < 10; ++b) {
    SCOPED_TRACE(int(b));
    EXPECT_EQ(trustModeFromWire(b).has_value(), b >= 1 && b <= 3);
    EXPECT_EQ(trustAddedByFromWire(b).has_value(), b >= 1 && b <= 3);
    if (b >= 1 && b <= 3) {
      // Only valid values may be dereferenced, hence the repeated range test.
      EXPECT_EQ(wireValue(*trustModeFromWire(b)), b);
    }
  }
  // The error names the field, so two enumerations with the same range still report different
  // errors.
  EXPECT_EQ(trustModeFromWire(4).error(), TrustFormatError::invalidField("mode"));
  EXPECT_EQ(trustAddedByFromWire(0).error(), TrustFormatError::invalidField("addedBy"));
  // The text form is matched exactly, including letter case.
  EXPECT_EQ(trustAddedByFromRawText("device"), TrustAddedBy::device);
  EXPECT_EQ(trustAddedByFromRawText("Device"), std::nullopt);
}

}  // namespace
}  // namespace halvern::trust_crypto
