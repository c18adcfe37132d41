#pragma once

#include <cstdint>

#include "viewer-protocol/PairingPurpose.hpp"
#include "viewer-protocol/SessionEndReason.hpp"

namespace halvern::admission {

// Whether one viewer is let in, must pair first, or is refused.
class TrustDecision {
 public:
  enum class Kind : uint8_t { admit, pair, refuse };

  // `observe`: an owner's unapproved device let in only because the mode is observe.
  [[nodiscard]] static TrustDecision admit(bool observe) {
    TrustDecision d(Kind::admit);
    d.observe_ = observe;
    return d;
  }
  [[nodiscard]] static TrustDecision pair(viewer_protocol::PairingPurpose purpose) {
    TrustDecision d(Kind::pair);
    d.purpose_ = purpose;
    return d;
  }
  [[nodiscard]] static TrustDecision refuse(viewer_protocol::SessionEndReason reason) {
    TrustDecision d(Kind::refuse);
    d.reason_ = reason;
    return d;
  }

  [[nodiscard]] Kind kind() const { return kind_; }
  [[nodiscard]] bool observe() const { return observe_; }                          // admit only
  [[nodiscard]] viewer_protocol::PairingPurpose purpose() const { return purpose_; }  // pair only
  [[nodiscard]] viewer_protocol::SessionEndReason reason() const { return reason_; }  // refuse only

  // The payloads of other cases stay at their defaults, so member-wise
  // equality is equality of case and payload.
  bool operator==(const TrustDecision&) const = default;

 private:
  explicit TrustDecision(Kind kind) : kind_(kind) {}
  Kind kind_;
  bool observe_ = false;
  viewer_protocol::PairingPurpose purpose_ = viewer_protocol::PairingPurpose::owner;
  viewer_protocol::SessionEndReason reason_ = viewer_protocol::SessionEndReason::policyDenied;
};

}  // namespace halvern::admission
