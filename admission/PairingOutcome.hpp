#pragma once

#include <cstdint>

#include "viewer-protocol/SessionEndReason.hpp"

namespace halvern::admission {

// How a pairing ended.
class PairingOutcome {
 public:
  enum class Kind : uint8_t { ended, approved, denied, failed, expired, canceled, busy, locked, full, protocolError };

  // Every kind but `ended`, which needs its reason.
  constexpr PairingOutcome(Kind kind) : kind_(kind) {}  // NOLINT: reads as the enumeration
  // The session ended with this reason while pairing.
  [[nodiscard]] static constexpr PairingOutcome ended(viewer_protocol::SessionEndReason reason) {
    PairingOutcome o(Kind::ended);
    o.reason_ = reason;
    return o;
  }

  [[nodiscard]] constexpr Kind kind() const { return kind_; }
  // The reason of an `ended` outcome; `error` for every other kind.
  [[nodiscard]] constexpr viewer_protocol::SessionEndReason reason() const { return reason_; }

  bool operator==(const PairingOutcome&) const = default;

 private:
  Kind kind_;
  viewer_protocol::SessionEndReason reason_ = viewer_protocol::SessionEndReason::error;
};

}  // namespace halvern::admission
