#include "admission/TrustPolicy.hpp"

#include "viewer-protocol/ProtocolFeature.hpp"

namespace halvern::admission {

using viewer_protocol::PairingPurpose;
using viewer_protocol::ProtocolFeature;
using viewer_protocol::SessionEndReason;
using viewer_protocol::TrustMode;

TrustDecision TrustPolicy::decide(const TrustRole& role, const TrustSubject& subject, TrustMode mode,
                                  const std::optional<std::vector<std::string>>& features) {
  const bool observeMode = mode == TrustMode::observe;
  const bool canPair = viewer_protocol::contains(features, ProtocolFeature::trustedDevices);
  const auto refuse = TrustDecision::refuse(SessionEndReason::policyDenied);

  if (role.kind() == TrustRole::Kind::owner) {
    switch (subject.kind()) {
      case TrustSubject::Kind::approved: return TrustDecision::admit(false);
      case TrustSubject::Kind::unapproved:
        // The mode is looked at before the feature list.
        if (observeMode) return TrustDecision::admit(true);
        return canPair ? TrustDecision::pair(PairingPurpose::owner) : refuse;
      case TrustSubject::Kind::unknown: return observeMode ? TrustDecision::admit(false) : refuse;
    }
    return refuse;
  }

  if (role.boundTo()) {
    // A bound guest: only the identity match counts, approved or not.
    if (subject.kind() == TrustSubject::Kind::unknown) return refuse;
    return subject.identity() == role.boundTo() ? TrustDecision::admit(false) : refuse;
  }

  // An unbound guest: the feature list is looked at before the mode.
  if (subject.kind() != TrustSubject::Kind::unknown && canPair) return TrustDecision::pair(PairingPurpose::guest);
  return observeMode ? TrustDecision::admit(false) : refuse;
}

}  // namespace halvern::admission
