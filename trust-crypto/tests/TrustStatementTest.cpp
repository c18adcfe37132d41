/*
 * Checks a signed statement that adds a device for a host: its byte layout, its id, its signature
 * and the input it refuses. The id comes from a hash of the body, and the body carries the
 * signer's key, so a statement can check its own signature without being given a key. That shows
 * the named signer signed it, not that the host accepts this signer. make and decode have separate
 * refusal tables, as decoding adds errors such as truncation and unknown versions.
 */
#include "trust-crypto/TrustStatement.hpp"

#include <gtest/gtest.h>

#include "trust-crypto/Hex.hpp"
#include "trust-crypto/Sha256.hpp"
#include "trust-crypto/tests/TrustFixtures.hpp"

namespace halvern::trust_crypto {
namespace {

using testing::hex;
using base::Bytes;

// Holds the signing key and the host id. The host id and the app identity come from the same seed,
// so the same 32 bytes appear twice in the sample body.
class TrustStatementTest : public ::testing::Test {
 protected:
  Ed25519PrivateKey voucher = testing::edKey(testing::kEdSeed2);
  Bytes hostID = testing::edKey(testing::kEdSeed1).publicKey();

  // The fixed default nonce makes the body repeatable, while std::nullopt has sign choose a fresh
  // one.
  TrustStatement sample(std::optional<Bytes> nonce = Bytes(16, 0x11)) const {
    auto s = TrustStatement::sign("mac-1", hostID, testing::appDevice(), testing::appIdentity(testing::kEdSeed1),
                                  1700000000, std::move(nonce), voucher);
    EXPECT_TRUE(s.has_value()) << s.error().describe();
    return *s;
  }
};

TEST_F(TrustStatementTest, BodyLayoutAndId) {
  const TrustStatement s = sample();
  // This is 136 bytes. The device takes 5 because its model is empty, and the identity's 34 are a
  // 2-byte length and a 32-byte key.
  EXPECT_EQ(s.body().size(), 1 + 1 + (2 + 5) + 32 + 5 + 34 + 8 + 16 + 32u);
  // The iat 1700000000 is 6553f100 in hex, widened to 8 bytes with the high byte first.
  const Bytes expected = testing::cat({hex("01" "01" "0005"), testing::ascii("mac-1"), hostID, hex("0102000000" "0020"),
                                       testing::appIdentity().bytes(), hex("000000006553f100"), Bytes(16, 0x11),
                                       voucher.publicKey()});
  EXPECT_EQ(s.body(), expected);
  const Sha256Digest digest = sha256(s.body());
  // Half of the 32-byte digest is kept, which gives 32 hex characters.
  EXPECT_EQ(s.id(), Hex::encode(base::ByteView(digest.data(), 16)));
  EXPECT_EQ(s.id().size(), 32u);

  auto browser = TrustStatement::sign("mac-1", hostID, testing::browserDevice(), testing::browserIdentity(), 1,
                                      Bytes(16, 0), voucher);
  ASSERT_TRUE(browser.has_value());
  // The browser key has 65 bytes, 67 with its length, so the body grows by 33 to 169.
  EXPECT_EQ(browser->body().size(), 1 + 1 + 7 + 32 + 5 + 67 + 8 + 16 + 32u);
}

TEST_F(TrustStatementTest, NoncesAndIds) {
  const TrustStatement a = sample(std::nullopt);
  const TrustStatement b = sample(std::nullopt);
  EXPECT_EQ(a.nonce().size(), 16u);
  EXPECT_NE(a.nonce(), b.nonce());
  EXPECT_NE(a.id(), b.id());
  EXPECT_EQ(sample().body(), sample().body());
  EXPECT_EQ(sample().id(), sample().id());
  // Only the signature changes: the id stays.
  auto resigned = TrustStatement::make(TrustStatement::Operation::add, a.macID(), a.hostID(), a.device(), a.identity(),
                                       a.iat(), a.nonce(), a.signer(), Bytes(64, 7));
  ASSERT_TRUE(resigned.has_value());
  EXPECT_EQ(resigned->id(), a.id());
  // make took the 64 filler bytes for their length; whether they sign the body is a separate
  // question that the caller has to ask.
  EXPECT_FALSE(resigned->hasValidSignature());
  EXPECT_TRUE(a.hasValidSignature());
}

TEST_F(TrustStatementTest, RoundTripAndTampering) {
  const TrustStatement s = sample();
  auto decoded = TrustStatement::decode(s.encoded());
  ASSERT_TRUE(decoded.has_value());
  EXPECT_EQ(*decoded, s);
  EXPECT_TRUE(decoded->hasValidSignature());
  auto fromWire = TrustStatement::decodeWire(s.wire());
  ASSERT_TRUE(fromWire.has_value());
  EXPECT_EQ(*fromWire, s);
  const Bytes encoded = s.encoded();
  for (size_t i = 0; i < s.body().size(); ++i) {
    Bytes changed = encoded;
    // Flipping 0x20 switches the case of a letter, so the m of mac-1 becomes M and the text stays
    // readable. The last 32 body bytes are the signer, so there the key that is checked against
    // changes too.
    changed[i] ^= 0x20;
    auto d = TrustStatement::decode(changed);
    if (d) {
      EXPECT_FALSE(d->hasValidSignature()) << "byte " << i;
    }
  }
}

TEST_F(TrustStatementTest, OpenSslCommandVerifiesTheSignature) {
  if (!testing::haveOpenSsl()) GTEST_SKIP() << "no openssl command";
  const TrustStatement s = sample();
  EXPECT_TRUE(testing::opensslVerifiesEd25519(voucher.publicKey(), s.signedMessage(), s.signature()));
  // Under another label (the trust list's) the same body does not verify.
  Bytes otherLabel = testing::cat({testing::ascii(labels::trustList), Bytes{0}, s.body()});
  EXPECT_FALSE(testing::opensslVerifiesEd25519(voucher.publicKey(), otherLabel, s.signature()));
}

TEST_F(TrustStatementTest, MakeChecksFieldsInOrder) {
  const auto app = testing::appDevice();
  const auto id = testing::appIdentity();
  struct Case {
    const char* name;
    std::string macID;
    Bytes host;
    DeviceDescriptor device;
    Bytes nonce;
    Bytes signer;
    Bytes signature;
    std::optional<TrustFormatError> error;
  };
  const Bytes h(32, 1), n(16, 2), k(32, 3), sig(64, 0);
  // An empty mac id is refused here, while a trust list accepts one. The identity is the app's in
  // every row, so the browser device is what causes the kind error.
  const Case cases[] = {
      {"valid", "m", h, app, n, k, sig, std::nullopt},
      {"empty mac", "", h, app, n, k, sig, TrustFormatError::invalidField("mac")},
      {"65-byte mac", std::string(65, 'm'), h, app, n, k, sig, TrustFormatError::tooLarge("mac")},
      {"mac with control", "m\x01", h, app, n, k, sig, TrustFormatError::invalidField("mac")},
      {"31-byte host", "m", Bytes(31, 1), app, n, k, sig, TrustFormatError::invalidField("hostID")},
      {"kind differs", "m", h, testing::browserDevice(), n, k, sig, TrustFormatError::invalidField("kind")},
      {"15-byte nonce", "m", h, app, Bytes(15, 2), k, sig, TrustFormatError::invalidField("nonce")},
      {"33-byte signer", "m", h, app, n, Bytes(33, 3), sig, TrustFormatError::invalidField("signer")},
      {"65-byte signature", "m", h, app, n, k, Bytes(65, 0), TrustFormatError::invalidField("signature")},
      {"long model", "m", h, testing::appDevice(std::string(33, 'x')), n, k, sig, TrustFormatError::tooLarge("model")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto s = TrustStatement::make(TrustStatement::Operation::add, c.macID, c.host, c.device, id, 1, c.nonce, c.signer,
                                  c.signature);
    if (c.error) {
      ASSERT_FALSE(s.has_value());
      EXPECT_EQ(s.error(), *c.error);
    } else {
      EXPECT_TRUE(s.has_value()) << s.error().describe();
    }
  }
  // sign passes a wrong explicit nonce on to the same check.
  EXPECT_EQ(TrustStatement::sign("m", h, app, id, 1, Bytes(17, 0), voucher).error(),
            TrustFormatError::invalidField("nonce"));
}

TEST_F(TrustStatementTest, DecodeRefusesMalformedInput) {
  const Bytes good = sample().encoded();
  Bytes op2 = good;
  op2[1] = 2;
  Bytes version0 = good;
  version0[0] = 0;
  // The first 9 bytes are version, operation, a 2-byte length and the 5 of mac-1. Four bytes with
  // a zero length replace them, and the copy resumes at the host id.
  Bytes emptyMac = testing::cat({hex("0101" "0000"), Bytes(good.begin() + 9, good.end())});
  struct Case {
    const char* name;
    Bytes bytes;
    TrustFormatError error;
  };
  // The 1,025 bytes of 1 start with a supported version and operation, so tooLarge shows that the
  // size is tested first.
  const Case cases[] = {
      {"empty", {}, TrustFormatError::truncated()},
      {"operation 2", op2, TrustFormatError::unsupportedOperation(2)},
      {"version 0", version0, TrustFormatError::unsupportedVersion(0)},
      {"extra byte", testing::cat({good, Bytes{0}}), TrustFormatError::trailingBytes()},
      {"cut", Bytes(good.begin(), good.end() - 1), TrustFormatError::truncated()},
      {"empty mac id", emptyMac, TrustFormatError::invalidField("mac")},
      {"1,025 bytes", Bytes(1025, 1), TrustFormatError::tooLarge("statement")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto s = TrustStatement::decode(c.bytes);
    ASSERT_FALSE(s.has_value());
    EXPECT_EQ(s.error(), c.error);
  }
  // The limit of 1,024 bytes takes 1,366 characters, so 1,367 is the first length above it.
  EXPECT_EQ(TrustStatement::decodeWire(std::string(1367, 'A')).error(), TrustFormatError::tooLarge("statement"));
  // The four letters already make three whole bytes; the padding sign is what gets refused.
  EXPECT_EQ(TrustStatement::decodeWire("AAAA=").error(), TrustFormatError::invalidField("base64url"));
}

}  // namespace
}  // namespace halvern::trust_crypto
