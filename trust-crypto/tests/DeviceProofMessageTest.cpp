/*
 * Fixes the text that a device proof signs, and the making and checking of that proof. Two
 * fingerprint lines are reduced to 64 hex digits each, joined with a domain label and a time into
 * a transcript, signed with a P-256 key, and checked again against the verifier's own fingerprints
 * and clock. The fixture key and the two fingerprint constants are shared by the tests, so an
 * expected identity or refusal follows from known input. Where the openssl command runs, it checks
 * one signature independently.
 */
#include "trust-crypto/DeviceProofMessage.hpp"

#include <gtest/gtest.h>

#include <limits>

#include "trust-crypto/Base64URL.hpp"
#include "trust-crypto/tests/TrustFixtures.hpp"

namespace halvern::trust_crypto {
namespace {

using base::Bytes;
using Clock = std::chrono::system_clock;

// Builds colon-separated hex pairs whose bytes climb by 7 and wrap at 256: start 0xA0 gives
// a0:a7:ae, and the pair at i = 14 is 160 + 98 = 258, so 02. The flag changes only the letter
// case, so both spellings stand for the same bytes.
std::string pairs(uint8_t start, size_t count, bool upper = false) {
  std::string out;
  for (size_t i = 0; i < count; ++i) {
    char pair[4];
    std::snprintf(pair, sizeof pair, upper ? "%02X" : "%02x", static_cast<unsigned>((start + i * 7) & 0xFF));
    if (i) out += ':';
    out += pair;
  }
  return out;
}

const std::string kMac = "sha-256 " + pairs(0xA0, 32);
const std::string kBrowser = "sha-256 " + pairs(0x10, 32);

Clock::time_point at(int64_t seconds) { return Clock::time_point(std::chrono::seconds(seconds)); }

TEST(DeviceProofMessageTest, FingerprintForms) {
  const auto lower = DeviceProofMessage::fingerprintHex(kMac);
  ASSERT_TRUE(lower.has_value());
  EXPECT_EQ(lower->size(), 64u);
  struct Case {
    const char* name;
    std::string text;
    bool ok;
  };
  // The rows with a bad pair still have 32 groups, such as one short group plus 31 pairs, or 16
  // pairs, an empty one and 15 more, so the group count cannot be what refuses them.
  const Case cases[] = {
      {"upper case", "SHA-256 " + pairs(0xA0, 32, true), true},
      {"two spaces and padding", "  sha-256  " + pairs(0xA0, 32) + " ", true},
      {"sha-1", "sha-1 " + pairs(0xA0, 32), false},
      {"31 pairs", "sha-256 " + pairs(0xA0, 31), false},
      {"33 pairs", "sha-256 " + pairs(0xA0, 33), false},
      {"one-character pair", "sha-256 a:" + pairs(0xA0, 31), false},
      {"three-character pair", "sha-256 abc:" + pairs(0xA0, 31), false},
      {"empty pair", "sha-256 " + pairs(0xA0, 16) + "::" + pairs(0xA0, 15), false},
      {"third chunk", kMac + " extra", false},
      {"no algorithm", pairs(0xA0, 32), false},
      {"not hex", "sha-256 zz:" + pairs(0xA0, 31), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto hex = DeviceProofMessage::fingerprintHex(c.text);
    EXPECT_EQ(hex.has_value(), c.ok);
    if (hex) {
      EXPECT_EQ(*hex, *lower);
    }
  }
}

TEST(DeviceProofMessageTest, TranscriptBytes) {
  const std::string a(64, 'a'), b(64, 'b');
  const Bytes t = DeviceProofMessage::bytes(a, b, 1700000000);
  // 23 label characters, two 64-digit fingerprints, a 10-digit time and three newlines: 23 + 128 +
  // 10 + 3 = 164.
  EXPECT_EQ(t.size(), 164u);
  EXPECT_EQ(std::string(t.begin(), t.end()), std::string(DeviceProofMessage::domain) + "\n" + a + "\n" + b + "\n1700000000");
  const Bytes negative = DeviceProofMessage::bytes(a, b, -3);
  EXPECT_EQ(std::string(negative.end() - 3, negative.end()), "\n-3");
}

TEST(DeviceProofMessageTest, MakeAndVerify) {
  const P256PrivateKey key = testing::p256Key();
  auto proof = DeviceProofMessage::make(key, kMac, kBrowser, 1000);
  ASSERT_TRUE(proof.has_value());
  // Unpadded base64url: the 65-byte key point takes 87 characters and the 64-byte signature 86.
  EXPECT_EQ(proof->key.size(), 87u);
  EXPECT_EQ(proof->sig.size(), 86u);
  EXPECT_EQ(proof->iat, 1000);
  auto identity = DeviceProofMessage::verify(*proof, kMac, kBrowser, at(1000));
  ASSERT_TRUE(identity.has_value());
  EXPECT_EQ(*identity, testing::browserIdentity());
  // Either letter case of the fingerprints gives the same transcript.
  EXPECT_TRUE(DeviceProofMessage::verify(*proof, "SHA-256 " + pairs(0xA0, 32, true), kBrowser, at(1000)));
  EXPECT_FALSE(DeviceProofMessage::make(key, "sha-1 00", kBrowser, 1).has_value());
  EXPECT_EQ(DeviceProofMessage::make(key, "sha-1 00", kBrowser, 1).error(), TrustFormatError::invalidField("fingerprint"));

  if (!testing::haveOpenSsl()) GTEST_SKIP() << "no openssl command";
  const Bytes transcript = DeviceProofMessage::bytes(*DeviceProofMessage::fingerprintHex(kMac),
                                                     *DeviceProofMessage::fingerprintHex(kBrowser), 1000);
  // The proof carries r and s as 64 raw bytes, while the command reads DER, hence the conversion.
  const Bytes raw = Base64URL::decode(proof->sig).value();
  EXPECT_TRUE(testing::opensslVerifiesP256(key.publicKeyX963(), transcript, p256SignatureToDer(raw).value()));
}

TEST(DeviceProofMessageTest, VerifyRefuses) {
  const P256PrivateKey key = testing::p256Key();
  const DeviceProof proof = DeviceProofMessage::make(key, kMac, kBrowser, 1000).value();
  DeviceProof badSig = proof;
  // Picks a letter that differs from the present one, so the text surely changes yet still decodes
  // to 64 bytes.
  badSig.sig[10] = badSig.sig[10] == 'A' ? 'B' : 'A';
  DeviceProof shortSig = proof;
  shortSig.sig = Base64URL::encode(Bytes(63, 1));
  DeviceProof edKey = proof;
  edKey.key = Base64URL::encode(Bytes(33, 4));
  DeviceProof key64 = proof;
  key64.key = Base64URL::encode(Bytes(64, 4));
  DeviceProof otherIat = proof;
  // One second of skew is well inside the window, so this row fails on the signature, whose
  // transcript ends in 1000 and not 1001.
  otherIat.iat = 1001;
  struct Case {
    const char* name;
    DeviceProof proof;
    std::string mac;
    std::string browser;
    int64_t now;
    bool ok;
  };
  // iat is 1000 and the window is 600 s, inclusive on both sides: 1600 and 400 pass, 1601 and 399
  // do not.
  const Case cases[] = {
      {"600 s later", proof, kMac, kBrowser, 1600, true},
      {"600 s earlier", proof, kMac, kBrowser, 400, true},
      {"601 s later", proof, kMac, kBrowser, 1601, false},
      {"601 s earlier", proof, kMac, kBrowser, 399, false},
      {"swapped fingerprints", proof, kBrowser, kMac, 1000, false},
      {"unreadable fingerprint", proof, "md5 00", kBrowser, 1000, false},
      {"changed signature", badSig, kMac, kBrowser, 1000, false},
      {"63-byte signature", shortSig, kMac, kBrowser, 1000, false},
      {"33-byte key", edKey, kMac, kBrowser, 1000, false},
      {"64-byte key", key64, kMac, kBrowser, 1000, false},
      {"changed time", otherIat, kMac, kBrowser, 1000, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(DeviceProofMessage::verify(c.proof, c.mac, c.browser, at(c.now)).has_value(), c.ok);
  }
  // The lowest iat cannot overflow the skew computation.
  const DeviceProof lowest = DeviceProofMessage::make(key, kMac, kBrowser, std::numeric_limits<int64_t>::min()).value();
  EXPECT_FALSE(DeviceProofMessage::verify(lowest, kMac, kBrowser, at(1000)).has_value());
  // A fractional now is taken down to whole seconds.
  EXPECT_TRUE(DeviceProofMessage::verify(proof, kMac, kBrowser, at(1600) + std::chrono::milliseconds(999)));
}

}  // namespace
}  // namespace halvern::trust_crypto
