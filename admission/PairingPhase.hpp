#pragma once

#include "admission/PairingOutcome.hpp"

namespace halvern::admission {

// Where one side's pairing stands: one of its live phases, or done with an
// outcome. `K` is that side's phase enumeration, which has a `done` case.
template <typename K>
class PairingPhase {
 public:
  using Kind = K;

  constexpr PairingPhase(Kind kind) : kind_(kind) {}  // NOLINT: a live phase reads as its kind
  [[nodiscard]] static constexpr PairingPhase done(PairingOutcome outcome) {
    PairingPhase p(Kind::done);
    p.outcome_ = outcome;
    return p;
  }
  [[nodiscard]] constexpr Kind kind() const { return kind_; }
  // The outcome of a done phase; protocolError for a live one.
  [[nodiscard]] constexpr PairingOutcome outcome() const { return outcome_; }
  [[nodiscard]] constexpr bool isLive() const { return kind_ != Kind::done; }
  bool operator==(const PairingPhase&) const = default;

 private:
  Kind kind_;
  PairingOutcome outcome_ = PairingOutcome::Kind::protocolError;
};

}  // namespace halvern::admission
