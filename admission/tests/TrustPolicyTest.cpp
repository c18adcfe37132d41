/*
 * Checks the one decision that admits, refuses or starts a pairing for a connecting device.
 * TrustPolicy::decide() is called as a plain function of role, subject, trust mode and the
 * device's feature list, and its answer is compared as a whole value. The last test checks that
 * such values differ when only their payload differs, which the table relies on.
 */
#include "admission/TrustPolicy.hpp"

#include <gtest/gtest.h>

#include "admission/tests/AdmissionFixtures.hpp"

namespace halvern::admission {
namespace {

using testing::appIdentity;
using viewer_protocol::PairingPurpose;
using viewer_protocol::SessionEndReason;
using viewer_protocol::TrustMode;

using Features = std::optional<std::vector<std::string>>;
const Features kCanPair = std::vector<std::string>{"audio", "trustedDevices"};
// Differs from the word in kCanPair only in the case of one letter, which shows that the feature
// is matched exactly.
const Features kOtherWords = std::vector<std::string>{"audio", "TrustedDevices"};
const Features kNoList = std::nullopt;

TEST(TrustPolicyTest, DecideTable) {
  const auto x = appIdentity(1);
  const auto y = appIdentity(2);
  // X's key bytes under the other kind: another identity.
  const auto xAsBrowser = trust_crypto::TrustIdentity::make(viewer_protocol::DeviceKind::browser, x.bytes());
  ASSERT_FALSE(xAsBrowser);  // an Ed25519 key is no P-256 key: the kind is part of what makes an identity
  // The bytes of x make no browser identity, so the "other kind" row needs a browser key of its
  // own.
  const auto browser = testing::browserIdentity(3);

  // Both let the device in. The flag is true only in the row where an unapproved owner device
  // passes under observe, so mixing the two up would lose that mark.
  const auto admit = TrustDecision::admit(false);
  const auto observed = TrustDecision::admit(true);
  const auto refuse = TrustDecision::refuse(SessionEndReason::policyDenied);
  const auto pairOwner = TrustDecision::pair(PairingPurpose::owner);
  const auto pairGuest = TrustDecision::pair(PairingPurpose::guest);

  struct Case {
    const char* name;
    TrustRole role;
    TrustSubject subject;
    TrustMode mode;
    Features features;
    TrustDecision expected;
  };
  // The order of checks shows where two rules meet. An unapproved owner under observe is admitted
  // even though it could pair, while an unbound guest that can pair must do so even under observe.
  // An unbound guest also pairs when its identity is already approved. A bound guest is compared
  // with its identity alone, so an unknown subject is refused there under observe, where an owner
  // or an unbound guest would be admitted.
  const Case cases[] = {
      // Owner: the mode is looked at before the feature list.
      {"owner approved enforced", TrustRole::owner(), TrustSubject::approved(x), TrustMode::enforced, kNoList, admit},
      {"owner approved observe", TrustRole::owner(), TrustSubject::approved(x), TrustMode::observe, kCanPair, admit},
      {"owner unapproved observe can pair", TrustRole::owner(), TrustSubject::unapproved(x), TrustMode::observe,
       kCanPair, observed},
      {"owner unapproved on no list", TrustRole::owner(), TrustSubject::unapproved(x), TrustMode::on, kNoList, refuse},
      {"owner unapproved on other words", TrustRole::owner(), TrustSubject::unapproved(x), TrustMode::on, kOtherWords,
       refuse},
      {"owner unapproved on can pair", TrustRole::owner(), TrustSubject::unapproved(x), TrustMode::on, kCanPair,
       pairOwner},
      {"owner unapproved enforced can pair", TrustRole::owner(), TrustSubject::unapproved(x), TrustMode::enforced,
       kCanPair, pairOwner},
      {"owner unknown observe", TrustRole::owner(), TrustSubject::unknown(), TrustMode::observe, kCanPair, admit},
      {"owner unknown on", TrustRole::owner(), TrustSubject::unknown(), TrustMode::on, kCanPair, refuse},
      // A bound guest: only the identity counts.
      {"bound guest unapproved same enforced", TrustRole::guest(x), TrustSubject::unapproved(x), TrustMode::enforced,
       kNoList, admit},
      {"bound guest approved same observe", TrustRole::guest(x), TrustSubject::approved(x), TrustMode::observe,
       kCanPair, admit},
      {"bound guest other identity", TrustRole::guest(x), TrustSubject::approved(y), TrustMode::observe, kCanPair,
       refuse},
      {"bound guest other kind", TrustRole::guest(x), TrustSubject::approved(browser), TrustMode::on, kNoList, refuse},
      {"bound guest unknown observe", TrustRole::guest(x), TrustSubject::unknown(), TrustMode::observe, kCanPair,
       refuse},
      // An unbound guest: the feature list before the mode.
      {"guest approved can pair", TrustRole::guest(), TrustSubject::approved(x), TrustMode::on, kCanPair, pairGuest},
      {"guest unapproved can pair observe", TrustRole::guest(), TrustSubject::unapproved(x), TrustMode::observe,
       kCanPair, pairGuest},
      {"guest approved cannot pair observe", TrustRole::guest(), TrustSubject::approved(x), TrustMode::observe,
       kNoList, admit},
      {"guest unapproved cannot pair on", TrustRole::guest(), TrustSubject::unapproved(x), TrustMode::on, kOtherWords,
       refuse},
      {"guest unknown observe can pair", TrustRole::guest(), TrustSubject::unknown(), TrustMode::observe, kCanPair,
       admit},
      {"guest unknown enforced", TrustRole::guest(), TrustSubject::unknown(), TrustMode::enforced, kCanPair, refuse},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // For example, an unapproved owner with kOtherWords under on passes the mode check without
    // being admitted, has no exact "trustedDevices" in its list, and so ends in policyDenied
    // instead of an owner pairing.
    EXPECT_EQ(TrustPolicy::decide(c.role, c.subject, c.mode, c.features), c.expected);
  }
}

// If equality looked only at the case, the table above could not tell admit(true) from
// admit(false), or an owner pairing from a guest pairing. A guest role without an argument is the
// same as one given no identity.
TEST(TrustPolicyTest, ValuesCompareByCaseAndPayload) {
  EXPECT_EQ(TrustRole::guest(), TrustRole::guest(std::nullopt));
  EXPECT_NE(TrustRole::guest(), TrustRole::guest(appIdentity(1)));
  EXPECT_NE(TrustRole::guest(appIdentity(1)), TrustRole::guest(appIdentity(2)));
  EXPECT_NE(TrustRole::guest(), TrustRole::owner());
  EXPECT_NE(TrustSubject::approved(appIdentity(1)), TrustSubject::unapproved(appIdentity(1)));
  EXPECT_NE(TrustDecision::admit(true), TrustDecision::admit(false));
  EXPECT_NE(TrustDecision::pair(PairingPurpose::owner), TrustDecision::pair(PairingPurpose::guest));
  EXPECT_NE(TrustDecision::refuse(SessionEndReason::policyDenied), TrustDecision::admit(false));
}

}  // namespace
}  // namespace halvern::admission
