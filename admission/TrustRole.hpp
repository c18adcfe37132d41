#pragma once

#include <cstdint>
#include <optional>

#include "trust-crypto/TrustIdentity.hpp"

namespace halvern::admission {

// Who a viewer is to the Mac: its owner, or a guest, possibly bound to one
// device identity.
class TrustRole {
 public:
  enum class Kind : uint8_t { guest, owner };

  [[nodiscard]] static TrustRole guest(std::optional<trust_crypto::TrustIdentity> boundTo = std::nullopt) {
    return TrustRole(Kind::guest, std::move(boundTo));
  }
  [[nodiscard]] static TrustRole owner() { return TrustRole(Kind::owner, std::nullopt); }

  [[nodiscard]] Kind kind() const { return kind_; }
  // Only a guest may be bound; the guest may then only come from that identity.
  [[nodiscard]] const std::optional<trust_crypto::TrustIdentity>& boundTo() const { return boundTo_; }

  bool operator==(const TrustRole&) const = default;

 private:
  TrustRole(Kind kind, std::optional<trust_crypto::TrustIdentity> boundTo) : kind_(kind), boundTo_(std::move(boundTo)) {}
  Kind kind_;
  std::optional<trust_crypto::TrustIdentity> boundTo_;
};

}  // namespace halvern::admission
