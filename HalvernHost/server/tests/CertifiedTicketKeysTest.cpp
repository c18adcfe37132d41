/*
 * Checks how a ticket key list turns into admitted keys. Lists signed by the test signer are
 * parsed and passed to CertifiedTicketKeys::update together with a set of roots, and admits is
 * then asked about a raw key at a time in microseconds. An update replaces the certificates held
 * before but adds to the revocations. The last test places that state inside a TicketVerifier and
 * follows one ticket from pinned trust to certified trust to revocation.
 */
#include "HalvernHost/server/CertifiedTicketKeys.hpp"

#include <gtest/gtest.h>

#include "HalvernHost/server/TicketVerifier.hpp"
#include "HalvernHost/server/tests/TestTicketRoot.hpp"
#include "HalvernHost/server/tests/TicketSigner.hpp"
#include "trust-crypto/Base64URL.hpp"

namespace halvern::halvern_host::server {
namespace {

using testing::kTestRootSeed;
using testing::ListedKey;
using testing::ListedRevocation;
using testing::listRequest;
using testing::runSigner;
using testing::seed;
using testing::signedLists;
using trust_crypto::Base64URL;

// The certificate window is in whole seconds, while admits and verify take microseconds, so the
// tests multiply by kSecond. The window is 30 days, or 2,592,000 seconds, which puts kNotAfter at
// 1,802,592,000.
constexpr int64_t kNotBefore = 1'800'000'000;
constexpr int64_t kNotAfter = kNotBefore + 30 * 86'400;
constexpr int64_t kSecond = 1'000'000;

// A list that fails to parse records a test failure with its text and comes back empty, so the
// caller carries on instead of reading an empty result.
TicketKeyList parsed(const std::string& text) {
  auto list = TicketKeyList::parse(base::asBytes(text));
  EXPECT_TRUE(list) << text;
  return list.value_or(TicketKeyList{});
}

class CertifiedTicketKeysTest : public ::testing::Test {
 protected:
  // The order of the seeds matters: a belongs to seed(1) and b to seed(2), and the tests sign with
  // the seeds while they compare with the raw keys and ids. root holds the private seed, not the
  // public key.
  void SetUp() override {
    const auto keys = testing::signerKeys({1, 2});
    a = keys[0];
    b = keys[1];
    root = std::string(kTestRootSeed);
  }
  // Lists key n with a certificate signed by the built-in root over the whole test window. A
  // certificate that should not count is written out by hand with seed(9) as its signer.
  [[nodiscard]] ListedKey certified(int n) const { return {seed(n), std::nullopt, ListedKey::Cert{root, kNotBefore, kNotAfter}}; }
  testing::SignerKey a, b;
  std::string root;
};

// The other tests sign with kTestRootSeed and check against TicketRoots::current(), so they rest
// on the two belonging together, which is proved here.
TEST_F(CertifiedTicketKeysTest, TheTestBuildCarriesTheTestRoot) {
  EXPECT_EQ(TicketRoots::productionRoot(), testing::kTestRootPublicKey);
  const TicketRoots roots = TicketRoots::current();
  ASSERT_EQ(roots.keys().size(), 1u);
  // The seed the tests hold is the private half of the built-in root.
  const auto answers = runSigner({{{"op", "key"}, {"seed", root}}});
  EXPECT_EQ(Base64URL::encode(roots.keys()[0]), answers[0].value("publicKey", ""));
  EXPECT_FALSE(TicketRoots::uncertifiedLocalServerAllowed());
  // A development root joins the built-in one; a malformed one is dropped.
  EXPECT_EQ(TicketRoots::current(a.publicKey).keys().size(), 2u);
  // The added padding character makes the text malformed, and the built-in root still stands
  // alone.
  EXPECT_EQ(TicketRoots::current(a.publicKey + "=").keys().size(), 1u);
  // An Ed25519 public key has 32 bytes, so the 31-byte entry is left out and the other one stays.
  EXPECT_EQ(TicketRoots({Bytes(31, 1), Bytes(32, 2)}).keys(), std::vector<Bytes>{Bytes(32, 2)});
  EXPECT_TRUE(TicketRoots::none().isEmpty());
}

TEST_F(CertifiedTicketKeysTest, CertificationByTheBuiltInRootAndItsTimeWindow) {
  // The first list certifies key 1 by the built-in root and key 2 by seed(9), which is not a root.
  // The second list names key 1 with no certificate.
  const auto lists = signedLists({
      listRequest(seed(1), {certified(1), {seed(2), seed(1), ListedKey::Cert{seed(9), kNotBefore, kNotAfter}}}),
      listRequest(seed(1), {{seed(1)}}),
  });
  CertifiedTicketKeys certifiedKeys;
  certifiedKeys.update(parsed(lists[0]), TicketRoots::current());
  // Only the certificate by the built-in root counts.
  EXPECT_EQ(certifiedKeys.certificates.size(), 1u);
  // The time is inside the window, so the refusal of b comes from the signer of its certificate
  // and not from the clock.
  EXPECT_FALSE(certifiedKeys.admits(b.raw, kNotBefore * kSecond));
  struct Case {
    const char* name;
    int64_t nowMicros;
    bool admitted;
  };
  // The start of the window has an hour of tolerance and the end has none. Times are rounded down
  // to whole seconds: one microsecond before 1,799,996,400 s counts as 1,799,996,399 s and is too
  // early, while 999,999 microseconds past kNotAfter still count as kNotAfter and pass.
  const std::vector<Case> cases = {
      {"an hour early", (kNotBefore - 3'600) * kSecond, true},
      {"an hour and a second early", (kNotBefore - 3'601) * kSecond, false},
      {"a fraction before an hour early rounds down", (kNotBefore - 3'600) * kSecond - 1, false},
      {"at notAfter", kNotAfter * kSecond, true},
      {"within the last second", kNotAfter * kSecond + 999'999, true},
      {"a second after", (kNotAfter + 1) * kSecond, false},
      {"before 1970", -1, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(certifiedKeys.admits(a.raw, c.nowMicros), c.admitted);
  }
  // Without roots nothing is certified.
  CertifiedTicketKeys none;
  // The same list that certified a key above yields nothing here, so it is the roots passed to
  // update that decide.
  none.update(parsed(lists[0]), TicketRoots::none());
  EXPECT_TRUE(none.certificates.empty());
  // A later list without the certificate forgets it.
  certifiedKeys.update(parsed(lists[1]), TicketRoots::current());
  EXPECT_FALSE(certifiedKeys.admits(a.raw, kNotBefore * kSecond));
}

TEST_F(CertifiedTicketKeysTest, CertificateMustMatchTheListedKey) {
  auto list = parsed(signedLists({listRequest(seed(1), {certified(1)})})[0]);
  ASSERT_TRUE(list.keys[0].cert);
  // The id is changed after parsing because update works on the parsed list. The certificate must
  // then count neither for the key it is listed under nor for the key it names.
  list.keys[0].cert->kid = b.kid;  // a certificate for another key moved over
  CertifiedTicketKeys certifiedKeys;
  certifiedKeys.update(list, TicketRoots::current());
  EXPECT_TRUE(certifiedKeys.certificates.empty());
}

TEST_F(CertifiedTicketKeysTest, RootRevocationsAreKeptForGood) {
  // The first list revokes a by the built-in root and b by seed(9). The second has no revocations
  // and certifies a again.
  const auto lists = signedLists({
      listRequest(seed(1), {certified(1)}, {ListedRevocation{root, a.kid, -5}, ListedRevocation{seed(9), b.kid, 1}}),
      listRequest(seed(1), {certified(1)}),
  });
  CertifiedTicketKeys certifiedKeys;
  certifiedKeys.update(parsed(lists[0]), TicketRoots::current());
  // A negative issue time is a valid revocation; one not by a root is not.
  EXPECT_EQ(certifiedKeys.revoked, std::set<std::string>{a.kid});
  EXPECT_FALSE(certifiedKeys.admits(a.raw, kNotBefore * kSecond));
  certifiedKeys.update(parsed(lists[1]), TicketRoots::current());
  // The second list no longer mentions the revocation, yet it stays, and it outweighs the valid
  // certificate that came with that list.
  EXPECT_EQ(certifiedKeys.revoked, std::set<std::string>{a.kid});
  EXPECT_FALSE(certifiedKeys.admits(a.raw, kNotBefore * kSecond));

  CertifiedTicketKeys restored;
  // remember puts key ids into the revoked set without a list, and the update that follows must
  // not clear them. This object never saw the first list, so a is admitted.
  restored.remember(std::vector<std::string>{b.kid});
  restored.update(parsed(lists[1]), TicketRoots::current());
  EXPECT_EQ(restored.revoked, std::set<std::string>{b.kid});
  EXPECT_TRUE(restored.admits(a.raw, kNotBefore * kSecond));
}

// With the built-in root in force, the verifier takes tickets only from a
// certified key that no root revoked; it says so before the signature.
TEST_F(CertifiedTicketKeysTest, VerifierRequiresCertificationWhileRootsAreSet) {
  // Builds a fingerprint of 32 byte pairs, the length of a SHA-256 digest, with a colon before
  // every pair but the first.
  std::string fp = "sha-256 ";
  for (int i = 0; i < 32; ++i) fp += i ? ":ab" : "ab";
  // The ticket expires 60 seconds after the time used for most checks. In the later check past
  // kNotAfter it has therefore expired too, and the expected answer of uncertified shows that
  // certification is tested before expiry.
  const std::string ticket = R"({"account":"acct-1","mac":"mac-1","exp":)" + std::to_string(kNotBefore + 60) +
                             R"(,"fingerprint":")" + fp + "\"}";
  const auto lists = signedLists({
      listRequest(seed(1), {certified(1)}),
      listRequest(seed(1), {certified(1)}, {ListedRevocation{root, a.kid, kNotBefore}}),
      listRequest(seed(1), {{seed(1)}}),
  });
  const auto tokens = runSigner({testing::ticketRequest(1, ticket), testing::ticketRequest(2, ticket)});
  const std::string good = tokens[0].value("token", "");
  // Both tokens carry the same ticket. The forged one joins the part of key 1's token before the
  // first dot to the rest of key 2's token, so its signature does not fit the key it claims.
  const std::string forged = good.substr(0, good.find('.')) + tokens[1].value("token", "").substr(
                                                                   tokens[1].value("token", "").find('.'));
  const int64_t now = kNotBefore * kSecond;

  auto ring = TicketKeyring::trusting(parsed(lists[0]));
  ASSERT_TRUE(ring);
  TicketVerifier v(*ring, "mac-1", OwnerAccount::required("acct-1"));
  // No roots: the pinned key alone suffices.
  EXPECT_TRUE(v.verify(good, fp, now));

  // Setting the roots turns the requirement on while v.certified is still empty, so the ticket
  // that passed a moment ago is refused.
  v.roots = TicketRoots::current();
  auto result = v.verify(good, fp, now);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), TicketFailure::uncertified);
  EXPECT_TRUE(result.error().asksForKeyList());

  // Now that the key is certified, the check gets as far as the signature, and the forged token
  // fails for that reason instead.
  v.certified.update(parsed(lists[0]), v.roots);
  EXPECT_TRUE(v.verify(good, fp, now));
  EXPECT_EQ(v.verify(forged, fp, now).error(), TicketFailure::badSignature);
  EXPECT_FALSE(TicketFailure(TicketFailure::badSignature).asksForKeyList());
  // Past the certificate's end.
  EXPECT_EQ(v.verify(good, fp, (kNotAfter + 1) * kSecond).error(), TicketFailure::uncertified);

  // A revoked key: refused before its signature is looked at.
  v.certified.update(parsed(lists[1]), v.roots);
  EXPECT_EQ(v.verify(good, fp, now).error(), TicketFailure::uncertified);
  // The forged token gave badSignature while the key was certified. Getting uncertified now proves
  // that the key is judged first.
  EXPECT_EQ(v.verify(forged, fp, now).error(), TicketFailure::uncertified);
}

}  // namespace
}  // namespace halvern::halvern_host::server
