/*
 * Checks how a device identity is built from a kind and raw key bytes, and how its id, short code
 * and text form follow from them. The expected id is worked out here with SHA-256, apart from the
 * class, so a changed hash input shows up. The other tests run tables of accepted and refused
 * input, and a refused key gives the same error whatever was wrong with it.
 */
#include "trust-crypto/TrustIdentity.hpp"

#include <gtest/gtest.h>

#include "trust-crypto/Hex.hpp"
#include "trust-crypto/Sha256.hpp"
#include "trust-crypto/tests/TrustFixtures.hpp"

namespace halvern::trust_crypto {
namespace {

using testing::hex;
using base::Bytes;

TEST(TrustIdentityTest, DerivedValues) {
  const TrustIdentity app = testing::appIdentity();
  // SHA-256 over the kind byte 1 and the key, first 8 bytes.
  Bytes input{1};
  input.insert(input.end(), app.bytes().begin(), app.bytes().end());
  const Bytes digest = toBytes(sha256(input));
  // The id keeps 8 of the 32 digest bytes, which is why its hex form has 16 characters.
  EXPECT_EQ(app.deviceID(), Bytes(digest.begin(), digest.begin() + 8));
  EXPECT_EQ(app.deviceIDHex(), Hex::encode(app.deviceID()));
  EXPECT_EQ(app.deviceIDHex().size(), 16u);
  const std::string upper = [&] { std::string s = app.deviceIDHex(); for (char& c : s) c = static_cast<char>(toupper(c)); return s; }();
  // The code is the first 8 hex digits in upper case, in two groups of four, so it stands for only
  // the first 4 of the id's 8 bytes.
  EXPECT_EQ(app.deviceCode(), upper.substr(0, 4) + " " + upper.substr(4, 4));
  EXPECT_EQ(app.base64URL(), "11qYAYKxCrfVS_7TyWQHOg7hcvPapiMlrwIaaPcHURo");

  // The same key bytes under the other kind byte give another id.
  Bytes browserInput{2};
  const TrustIdentity browser = testing::browserIdentity();
  browserInput.insert(browserInput.end(), browser.bytes().begin(), browser.bytes().end());
  const Bytes browserDigest = toBytes(sha256(browserInput));
  EXPECT_EQ(browser.deviceID(), Bytes(browserDigest.begin(), browserDigest.begin() + 8));
}

TEST(TrustIdentityTest, OnlyUsableKeysOfTheKind) {
  const Bytes ed = testing::edKey(testing::kEdSeed1).publicKey();
  const Bytes p256 = testing::p256Key().publicKeyX963();
  Bytes notFour = p256;
  notFour[0] = 0x05;
  Bytes offCurve = p256;
  // Byte 64 is the last of the 65, the low end of Y. Flipping one bit keeps the length and the
  // leading 04, so it takes the curve equation to refuse this key.
  offCurve[64] ^= 1;
  struct Case {
    const char* name;
    DeviceKind kind;
    Bytes bytes;
    bool ok;
  };
  const Case cases[] = {
      {"app key", DeviceKind::app, ed, true},
      {"browser key", DeviceKind::browser, p256, true},
      {"app kind with P-256 key", DeviceKind::app, p256, false},
      {"browser kind with Ed25519 key", DeviceKind::browser, ed, false},
      {"small-order app key", DeviceKind::app, hex("0100000000000000000000000000000000000000000000000000000000000000"), false},
      {"browser key not starting with 04", DeviceKind::browser, notFour, false},
      {"browser key off the curve", DeviceKind::browser, offCurve, false},
      {"empty", DeviceKind::app, {}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto identity = TrustIdentity::make(c.kind, c.bytes);
    EXPECT_EQ(identity.has_value(), c.ok);
    if (!c.ok) {
      EXPECT_EQ(identity.error(), TrustFormatError::invalidField("identity"));
    }
  }
  EXPECT_EQ(TrustIdentity::fromBase64URL(DeviceKind::app, "11qYAYKxCrfVS_7TyWQHOg7hcvPapiMlrwIaaPcHURo"),
            testing::appIdentity());
  // A 32-byte key takes exactly 43 characters without padding, so an added = is refused.
  EXPECT_EQ(TrustIdentity::fromBase64URL(DeviceKind::app, "11qYAYKxCrfVS_7TyWQHOg7hcvPapiMlrwIaaPcHURo=").error(),
            TrustFormatError::invalidField("identity"));
}

TEST(TrustIdentityTest, DeviceCodeOfHexText) {
  struct Case {
    const char* name;
    const char* text;
    std::optional<std::string> code;
  };
  // Only the first eight digits reach the code, yet the bad g stands last, so the whole text has
  // to be checked.
  const Case cases[] = {
      {"lower case", "0123456789abcdef", "0123 4567"},
      {"upper case", "0123456789ABCDEF", "0123 4567"},
      {"15 characters", "0123456789abcde", std::nullopt},
      {"17 characters", "0123456789abcdef0", std::nullopt},
      {"not hex", "0123456789abcdeg", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(TrustIdentity::deviceCode(std::string_view(c.text)), c.code);
  }
}

}  // namespace
}  // namespace halvern::trust_crypto
