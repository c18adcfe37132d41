/*
 * Checks certificates in which an Ed25519 root key vouches for a ticket key over a limited time.
 * The signature covers lines of text with both key ids, the encoded key and the two times. Signing
 * refuses bad input with an error, while verification returns the ticket key or nothing. The
 * fixture can also sign arbitrary values directly with the root, past the checks of the regular
 * signing call, so that verification meets malformed fields under a correct signature. The time
 * check is separate from verification.
 */
#include "trust-crypto/TicketKeyCertificate.hpp"

#include <gtest/gtest.h>

#include <limits>

#include "trust-crypto/Base64URL.hpp"
#include "trust-crypto/TicketKeyID.hpp"
#include "trust-crypto/tests/TrustFixtures.hpp"

namespace halvern::trust_crypto {
namespace {

using base::Bytes;

class TicketKeyCertificateTest : public ::testing::Test {
 protected:
  Ed25519PrivateKey root = testing::edKey(testing::kEdSeed1);
  Ed25519PrivateKey ticket = testing::edKey(testing::kEdSeed2);

  // A certificate with any values, signed correctly by the root.
  TicketKeyCertificate signedWith(std::string rootKid, std::string kid, std::string publicKey, int64_t notBefore,
                                  int64_t notAfter) const {
    TicketKeyCertificate c{std::move(rootKid), std::move(kid), std::move(publicKey), notBefore, notAfter, {}};
    // The other fields must be set before this, because the signature is made over them. A field
    // changed later no longer fits it.
    c.signature = root.sign(c.signedBytes()).value();
    return c;
  }
  TicketKeyCertificate valid(int64_t notBefore = 1000, int64_t notAfter = 2000) const {
    return signedWith(TicketKeyID::of(root.publicKey()), TicketKeyID::of(ticket.publicKey()),
                      Base64URL::encode(ticket.publicKey()), notBefore, notAfter);
  }
};

TEST_F(TicketKeyCertificateTest, SignedBytesAreTheLines) {
  const std::string text(TicketKeyCertificate::domain);
  // Short ids and a negative time go through, so signedBytes only formats and does not check.
  // Times are written in decimal with a minus sign where needed.
  const Bytes bytes = TicketKeyCertificate::signedBytes("r", "k", "pk", -5, 7);
  EXPECT_EQ(std::string(bytes.begin(), bytes.end()), text + "\nr\nk\npk\n-5\n7");
  // No newline follows the last line; an added one would change the signed bytes and break
  // existing signatures.
  EXPECT_EQ(bytes.back(), '7');
}

TEST_F(TicketKeyCertificateTest, SignAndVerify) {
  // Both limits at once: the earliest allowed start, 0, and the longest allowed lifetime.
  auto cert = TicketKeyCertificate::sign(ticket.publicKey(), 0, TicketKeyCertificate::maxLifetime, root);
  ASSERT_TRUE(cert.has_value());
  EXPECT_EQ(cert->root, TicketKeyID::of(root.publicKey()));
  EXPECT_EQ(cert->kid, TicketKeyID::of(ticket.publicKey()));
  // 32 bytes are 256 bits. At 6 bits a character that takes 43 characters, without padding.
  EXPECT_EQ(cert->publicKey.size(), 43u);
  EXPECT_EQ(cert->verifiedKey(root.publicKey()), ticket.publicKey());
  // Ed25519 is deterministic: the same input signs to an equal certificate,
  // and a changed field makes a different one.
  const auto again = TicketKeyCertificate::sign(ticket.publicKey(), 0, TicketKeyCertificate::maxLifetime, root);
  ASSERT_TRUE(again.has_value());
  EXPECT_EQ(*again, *cert);
  TicketKeyCertificate shorter = *cert;
  shorter.notAfter -= 1;
  EXPECT_NE(shorter, *cert);
  // The openssl command agrees with the signature over the lines.
  if (testing::haveOpenSsl()) {
    EXPECT_TRUE(testing::opensslVerifiesEd25519(root.publicKey(), cert->signedBytes(), cert->signature));
  }
}

TEST_F(TicketKeyCertificateTest, SignRefusesBadInput) {
  struct Case {
    const char* name;
    Bytes key;
    int64_t notBefore;
    int64_t notAfter;
    std::string field;
  };
  // A lifetime must be at least 1: 10 to 10 gives 0 and 10 to 9 gives -1. The negative start spans
  // 11, which is short enough, and is still reported under "lifetime".
  const Case cases[] = {
      {"31-byte key", Bytes(31, 1), 0, 10, "publicKey"},
      {"lifetime one over", ticket.publicKey(), 10, 10 + TicketKeyCertificate::maxLifetime + 1, "lifetime"},
      {"empty lifetime", ticket.publicKey(), 10, 10, "lifetime"},
      {"reversed", ticket.publicKey(), 10, 9, "lifetime"},
      {"negative start", ticket.publicKey(), -1, 10, "lifetime"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto cert = TicketKeyCertificate::sign(c.key, c.notBefore, c.notAfter, root);
    ASSERT_FALSE(cert.has_value());
    EXPECT_EQ(cert.error(), TrustFormatError::invalidField(c.field));
  }
}

TEST_F(TicketKeyCertificateTest, VerifiedKeyRefusesEveryDefect) {
  const std::string rootKid = TicketKeyID::of(root.publicKey());
  const std::string kid = TicketKeyID::of(ticket.publicKey());
  const std::string pk = Base64URL::encode(ticket.publicKey());
  std::string upperRoot = rootKid;
  // This changes only the letters a to f. An id made of digits alone would stay valid, but the
  // keys are fixed, so the ids are the same in each run.
  for (char& c : upperRoot) c = static_cast<char>(toupper(c));
  std::string upperKid = kid;
  for (char& c : upperKid) c = static_cast<char>(toupper(c));
  // The last character of a 43-character text carries 2 unused bits.
  std::string nonCanonical = pk;
  // 43 characters hold 258 bits, 2 more than the key needs, and canonical text leaves those at
  // zero. The last character is therefore one of every fourth in the alphabet, such as A or E, and
  // the next one, B or F, sets only a spare bit. A lenient decoder would read the same key.
  nonCanonical.back() = static_cast<char>(nonCanonical.back() + 1);
  TicketKeyCertificate badSignature = valid();
  badSignature.signature[3] ^= 1;
  TicketKeyCertificate shortSignature = valid();
  shortSignature.signature.pop_back();
  TicketKeyCertificate changedAfterSigning = valid();
  changedAfterSigning.notAfter += 1;
  struct Case {
    const char* name;
    TicketKeyCertificate cert;
  };
  // The rows built by signedWith carry a correct root signature over the values shown, so only the
  // checks on the fields can refuse them. In "kid of another key" each field is well formed, and
  // just deriving the id from the key again shows the mismatch. The last three rows spoil the
  // signature or what it covers.
  const Case cases[] = {
      {"lifetime one over", signedWith(rootKid, kid, pk, 10, 10 + TicketKeyCertificate::maxLifetime + 1)},
      {"empty lifetime", signedWith(rootKid, kid, pk, 10, 10)},
      {"negative start", signedWith(rootKid, kid, pk, -1, 10)},
      {"upper-case root", signedWith(upperRoot, kid, pk, 10, 20)},
      {"upper-case kid", signedWith(rootKid, upperKid, pk, 10, 20)},
      {"15-character root", signedWith(rootKid.substr(1), kid, pk, 10, 20)},
      {"17-character kid", signedWith(rootKid, kid + "0", pk, 10, 20)},
      {"padded key", signedWith(rootKid, kid, pk + "=", 10, 20)},
      {"non-canonical key", signedWith(rootKid, kid, nonCanonical, 10, 20)},
      {"kid of another key", signedWith(rootKid, TicketKeyID::of(root.publicKey()), pk, 10, 20)},
      {"bad signature", badSignature},
      {"63-byte signature", shortSignature},
      {"changed after signing", changedAfterSigning},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.cert.verifiedKey(root.publicKey()), std::nullopt);
  }
  // The counterpart to the table: unspoiled values pass, also at exactly the longest lifetime, so
  // the refusals come from the changes made.
  EXPECT_EQ(valid().verifiedKey(root.publicKey()), ticket.publicKey());
  EXPECT_EQ(signedWith(rootKid, kid, pk, 10, 10 + TicketKeyCertificate::maxLifetime).verifiedKey(root.publicKey()),
            ticket.publicKey());
  // Another root than the one named.
  EXPECT_EQ(valid().verifiedKey(ticket.publicKey()), std::nullopt);
}

TEST_F(TicketKeyCertificateTest, IsCurrentWidensOnlyTheStart) {
  const TicketKeyCertificate cert = valid(10000, 20000);
  struct Case {
    int64_t t;
    bool current;
  };
  // The start is widened by 3600 and the end not at all. For 10000 to 20000, times from 6400 up to
  // and including 20000 are current.
  const Case cases[] = {{10000 - 3601, false}, {10000 - 3600, true}, {10000, true},
                        {20000, true},          {20001, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.t);
    EXPECT_EQ(cert.isCurrent(c.t), c.current);
  }
  TicketKeyCertificate lowest = cert;
  // Subtracting 3600 from the lowest int64_t would overflow, which is undefined for signed
  // integers, and so would 0 minus that value. The certificate is not signed again after the
  // change, yet it counts as current: isCurrent looks at times, not at the signature.
  lowest.notBefore = std::numeric_limits<int64_t>::min();
  EXPECT_TRUE(lowest.isCurrent(std::numeric_limits<int64_t>::min()));
  EXPECT_TRUE(lowest.isCurrent(0));
}

}  // namespace
}  // namespace halvern::trust_crypto
