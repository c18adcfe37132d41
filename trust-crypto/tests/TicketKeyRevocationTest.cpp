/*
 * Checks the signed statement with which a root key revokes a ticket key id, and the key ids
 * themselves. The signature covers a domain label, the root id, the revoked id and the issue time,
 * joined by newlines. Signing reports a malformed id as an error, while verification gives only
 * true or false for the root key passed in. Malformed statements are signed directly with the
 * root, so that verification has to refuse their fields and not the signature.
 */
#include "trust-crypto/TicketKeyRevocation.hpp"

#include <gtest/gtest.h>

#include "trust-crypto/TicketKeyID.hpp"
#include "trust-crypto/tests/TrustFixtures.hpp"

namespace halvern::trust_crypto {
namespace {

using base::Bytes;

TEST(TicketKeyRevocationTest, SignAndVerifyAnyIssueTime) {
  const auto root = testing::edKey(testing::kEdSeed1);
  const std::string kid = TicketKeyID::of(testing::edKey(testing::kEdSeed2).publicKey());
  // The issue time has no allowed range: zero and negative times are signed and verified like any
  // other.
  for (int64_t iat : {int64_t{0}, int64_t{-42}, int64_t{1700000000}}) {
    SCOPED_TRACE(iat);
    auto revocation = TicketKeyRevocation::sign(kid, iat, root);
    ASSERT_TRUE(revocation.has_value());
    EXPECT_EQ(revocation->root, TicketKeyID::of(root.publicKey()));
    EXPECT_TRUE(revocation->verify(root.publicKey()));
    // The other key fails on two grounds: its id is not the one in the statement and it did not
    // make the signature.
    EXPECT_FALSE(revocation->verify(testing::edKey(testing::kEdSeed2).publicKey()));
  }
  const Bytes bytes = TicketKeyRevocation::signedBytes("r", "k", -1);
  EXPECT_EQ(std::string(bytes.begin(), bytes.end()), std::string(TicketKeyRevocation::domain) + "\nr\nk\n-1");
}

TEST(TicketKeyRevocationTest, RefusesMalformedValues) {
  const auto root = testing::edKey(testing::kEdSeed1);
  const std::string rootKid = TicketKeyID::of(root.publicKey());
  const std::string kid = "0123456789abcdef";
  auto signedWith = [&](std::string r, std::string k) {
    TicketKeyRevocation v{std::move(r), std::move(k), 5, {}};
    // Signs whatever ids were given, without the check that sign makes on the kid. The signature
    // is empty until here and is filled in last.
    v.signature = root.sign(v.signedBytes()).value();
    return v;
  };
  TicketKeyRevocation tampered = signedWith(rootKid, kid);
  // The signature was made over 5, so the signed text no longer agrees with the field.
  tampered.iat = 6;
  TicketKeyRevocation shortSignature = signedWith(rootKid, kid);
  shortSignature.signature.resize(63);
  struct Case {
    const char* name;
    TicketKeyRevocation revocation;
  };
  // In "foreign root kid" the signature is right and the id well formed, but it is not the id of
  // the root key that verifies. Dropping or adding one character tests the fixed length of 16 from
  // both sides.
  const Case cases[] = {
      {"upper-case kid", signedWith(rootKid, "0123456789ABCDEF")},
      {"15-character kid", signedWith(rootKid, kid.substr(1))},
      {"17-character root", signedWith(rootKid + "a", kid)},
      {"foreign root kid", signedWith(kid, kid)},
      {"changed after signing", tampered},
      {"63-byte signature", shortSignature},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_FALSE(c.revocation.verify(root.publicKey()));
  }
  // The same helper with good ids verifies, so the refusals above are not caused by the way it
  // signs.
  EXPECT_TRUE(signedWith(rootKid, kid).verify(root.publicKey()));
  EXPECT_EQ(TicketKeyRevocation::sign("0123456789ABCDEF", 1, root).error(), TrustFormatError::invalidField("kid"));
  EXPECT_EQ(TicketKeyRevocation::sign("abc", 1, root).error(), TrustFormatError::invalidField("kid"));
}

TEST(TicketKeyRevocationTest, KeyIdentifiers) {
  // The kid is the first 8 digest bytes: SHA-256("abc") begins ba7816bf8f01cfea.
  EXPECT_EQ(TicketKeyID::of(testing::ascii("abc")), "ba7816bf8f01cfea");
  struct Case {
    const char* text;
    bool nonHex;
  };
  // Only characters are judged here, not length: the empty text has no wrong character and gives
  // false. Upper-case "A" counts as non-hex, because ids are written in lower case.
  const Case cases[] = {{"", false}, {"0123456789abcdef", false}, {"A", true}, {"g", true}, {" ", true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(TicketKeyID::hasNonHexCharacter(c.text), c.nonHex);
  }
}

}  // namespace
}  // namespace halvern::trust_crypto
