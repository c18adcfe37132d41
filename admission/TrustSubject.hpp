#pragma once

#include <cstdint>
#include <optional>

#include "trust-crypto/TrustIdentity.hpp"

namespace halvern::admission {

// A viewer device's standing with the Mac: its identity approved, an
// identity that is not approved, or no identity at all.
class TrustSubject {
 public:
  enum class Kind : uint8_t { approved, unapproved, unknown };

  [[nodiscard]] static TrustSubject approved(trust_crypto::TrustIdentity identity) {
    return TrustSubject(Kind::approved, std::move(identity));
  }
  [[nodiscard]] static TrustSubject unapproved(trust_crypto::TrustIdentity identity) {
    return TrustSubject(Kind::unapproved, std::move(identity));
  }
  [[nodiscard]] static TrustSubject unknown() { return TrustSubject(Kind::unknown, std::nullopt); }

  [[nodiscard]] Kind kind() const { return kind_; }
  // Present exactly for approved and unapproved.
  [[nodiscard]] const std::optional<trust_crypto::TrustIdentity>& identity() const { return identity_; }

  bool operator==(const TrustSubject&) const = default;

 private:
  TrustSubject(Kind kind, std::optional<trust_crypto::TrustIdentity> identity)
      : kind_(kind), identity_(std::move(identity)) {}
  Kind kind_;
  std::optional<trust_crypto::TrustIdentity> identity_;
};

}  // namespace halvern::admission
