/*
 * Fixes the exact bytes of three kinds of pairing transcript and the errors for fields that do not
 * fit. Each expected transcript is written out as a domain label, a zero byte, the fields of that
 * kind, and last the commitment and two nonces. Fields of variable length carry a two-byte
 * big-endian length, so neighbouring fields cannot run into each other. The fixture holds the
 * values that the tests share, and a table of refusals then spoils them.
 */
#include "trust-crypto/PairingTranscript.hpp"

#include <gtest/gtest.h>

#include "trust-crypto/tests/TrustFixtures.hpp"

namespace halvern::trust_crypto {
namespace {

using testing::cat;
using testing::hex;
using base::Bytes;

class PairingTranscriptTest : public ::testing::Test {
 protected:
  // The four byte strings have different fill values, so a transcript that swaps two of them, such
  // as nonceA and nonceB, does not compare equal.
  const Bytes mac = Bytes(32, 0xAA);
  const Bytes commit = Bytes(32, 0xC0);
  const Bytes nonceA = Bytes(32, 0x01);
  const Bytes nonceB = Bytes(32, 0x02);
  const TrustIdentity app = testing::appIdentity();
  // 32 hex digits. The letters matter: the upper-case variant of a grant made only of digits would
  // be the same grant.
  const std::string grant = "0123456789abcdef0123456789abcdef";
};

TEST_F(PairingTranscriptTest, OwnerTranscriptBytes) {
  auto t = PairingTranscript::atMac(mac, testing::appDevice(), app, commit, nonceA, nonceB);
  ASSERT_TRUE(t.has_value());
  // The label has 22 bytes and a zero byte follows. Then come 2 + 32 for the mac identity, 5 for a
  // device descriptor without a model, 2 + 32 for the Ed25519 key and 3 * 32 for commitment and
  // nonces: 192 in all.
  EXPECT_EQ(t->size(), 22 + 1 + 34 + 5 + 34 + 96u);
  EXPECT_EQ(*t, cat({testing::ascii(PairingTranscript::atMacDomain), hex("00" "0020"), mac, hex("0102000000" "0020"),
                     app.bytes(), commit, nonceA, nonceB}));
  auto browser = PairingTranscript::atMac(mac, testing::browserDevice(), testing::browserIdentity(), commit, nonceA, nonceB);
  ASSERT_TRUE(browser.has_value());
  // Only the key part grows: 2 + 65 for an uncompressed P-256 point instead of 2 + 32, which makes
  // 225 bytes.
  EXPECT_EQ(browser->size(), 22 + 1 + 34 + 5 + 67 + 96u);
}

TEST_F(PairingTranscriptTest, GuestTranscriptKeepsTheGrantsCase) {
  auto lower = PairingTranscript::guest(mac, grant, testing::appDevice(), app, commit, nonceA, nonceB);
  std::string upperGrant = grant;
  for (char& c : upperGrant) c = static_cast<char>(toupper(c));
  auto upper = PairingTranscript::guest(mac, upperGrant, testing::appDevice(), app, commit, nonceA, nonceB);
  ASSERT_TRUE(lower && upper);
  // Both spellings are accepted but give different transcripts, so the two sides of a pairing must
  // use the grant in the same case.
  EXPECT_NE(*lower, *upper);
  EXPECT_EQ(*lower, cat({testing::ascii(PairingTranscript::guestDomain), hex("00" "0020"), mac, hex("0020"),
                         testing::ascii(grant), hex("0102000000" "0020"), app.bytes(), commit, nonceA, nonceB}));
}

TEST_F(PairingTranscriptTest, FromDeviceTranscriptWithPins) {
  // One pin without and one with a fingerprint, so that both encodings appear in one transcript.
  const std::vector<PairingPin> pins = {{"mac-a", Bytes(32, 0x0A), std::nullopt}, {"mac-b", Bytes(32, 0x0B), Bytes(32, 0xF0)}};
  auto t = PairingTranscript::fromDevice(mac, "target", testing::appDevice(), app, pins, commit, nonceA, nonceB);
  ASSERT_TRUE(t.has_value());
  // After the device identity comes one byte with the number of pins, here 02. Each pin is then
  // its mac id with a two-byte length (0005 for "mac-a"), 32 host bytes without a length, and the
  // fingerprint with a two-byte length.
  EXPECT_EQ(*t, cat({testing::ascii(PairingTranscript::fromDeviceDomain), hex("00" "0020"), mac, hex("0006"),
                     testing::ascii("target"), hex("0102000000" "0020"), app.bytes(), hex("02"),
                     // a pin without fingerprint carries a zero count
                     hex("0005"), testing::ascii("mac-a"), Bytes(32, 0x0A), hex("0000"),
                     hex("0005"), testing::ascii("mac-b"), Bytes(32, 0x0B), hex("0020"), Bytes(32, 0xF0),
                     commit, nonceA, nonceB}));
}

TEST_F(PairingTranscriptTest, RefusesBadFields) {
  const auto dev = testing::appDevice();
  // A descriptor that contradicts itself: its kind is app, yet it names a browser.
  auto browserWithApp = testing::appDevice();
  browserWithApp.browser = BrowserFamily::safari;
  struct Case {
    const char* name;
    // The results are computed while the table is built, so the loop below only compares them and
    // the trace name covers just the comparison.
    TrustResult<Bytes> result;
    TrustFormatError error;
  };
  const std::vector<PairingPin> seventeen(17, PairingPin{"m", Bytes(32, 1), std::nullopt});
  // Apart from the 17-pin row, each row spoils one argument. That row also passes a one-byte
  // approver identity and still expects the pins error, which fixes the order: the number of pins
  // is checked before the identity. Both nonces report the same field name, "nonce".
  const Case cases[] = {
      {"short mac identity", PairingTranscript::atMac(Bytes(31, 0), dev, app, commit, nonceA, nonceB),
       TrustFormatError::invalidField("macIdentity")},
      {"kind differs", PairingTranscript::atMac(mac, testing::browserDevice(), app, commit, nonceA, nonceB),
       TrustFormatError::invalidField("kind")},
      {"app with browser", PairingTranscript::atMac(mac, browserWithApp, app, commit, nonceA, nonceB),
       TrustFormatError::invalidField("browser")},
      {"short commit", PairingTranscript::atMac(mac, dev, app, Bytes(31, 0), nonceA, nonceB),
       TrustFormatError::invalidField("commit")},
      {"short mac nonce", PairingTranscript::atMac(mac, dev, app, commit, Bytes(31, 0), nonceB),
       TrustFormatError::invalidField("nonce")},
      {"short device nonce", PairingTranscript::atMac(mac, dev, app, commit, nonceA, Bytes(33, 0)),
       TrustFormatError::invalidField("nonce")},
      {"31-digit grant", PairingTranscript::guest(mac, grant.substr(1), dev, app, commit, nonceA, nonceB),
       TrustFormatError::invalidField("grant")},
      {"non-hex grant", PairingTranscript::guest(mac, "g" + grant.substr(1), dev, app, commit, nonceA, nonceB),
       TrustFormatError::invalidField("grant")},
      {"17 pins", PairingTranscript::fromDevice(Bytes(1, 0), "t", dev, app, seventeen, commit, nonceA, nonceB),
       TrustFormatError::tooLarge("pins")},
      {"short approver", PairingTranscript::fromDevice(Bytes(31, 0), "t", dev, app, {}, commit, nonceA, nonceB),
       TrustFormatError::invalidField("approverIdentity")},
      {"long target", PairingTranscript::fromDevice(mac, std::string(65, 't'), dev, app, {}, commit, nonceA, nonceB),
       TrustFormatError::tooLarge("targetMac")},
      {"pin mac id control",
       PairingTranscript::fromDevice(mac, "t", dev, app, {{"a\tb", Bytes(32, 1), std::nullopt}}, commit, nonceA, nonceB),
       TrustFormatError::invalidField("pin.macID")},
      {"pin host 31 bytes",
       PairingTranscript::fromDevice(mac, "t", dev, app, {{"a", Bytes(31, 1), std::nullopt}}, commit, nonceA, nonceB),
       TrustFormatError::invalidField("pin.hostID")},
      {"pin fingerprint 31 bytes",
       PairingTranscript::fromDevice(mac, "t", dev, app, {{"a", Bytes(32, 1), Bytes(31, 2)}}, commit, nonceA, nonceB),
       TrustFormatError::invalidField("pin.macFingerprint")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Must come before error() is read, which needs a result without a value. A failure here ends
    // the whole test, not just this case.
    ASSERT_FALSE(c.result.has_value());
    EXPECT_EQ(c.result.error(), c.error);
  }
  // Sixteen is the largest accepted number of pins. They are all equal, so this also shows that
  // repeated mac ids are not refused.
  const std::vector<PairingPin> sixteen(16, PairingPin{"m", Bytes(32, 1), std::nullopt});
  EXPECT_TRUE(PairingTranscript::fromDevice(mac, "t", dev, app, sixteen, commit, nonceA, nonceB).has_value());
}

}  // namespace
}  // namespace halvern::trust_crypto
