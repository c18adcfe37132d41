#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "admission/PairingContext.hpp"
#include "admission/PairingHostAction.hpp"
#include "admission/PairingLimiter.hpp"
#include "admission/PairingOutcome.hpp"
#include "admission/PairingPhase.hpp"
#include "admission/PairingTiming.hpp"
#include "base/Bytes.hpp"
#include "viewer-protocol/ControlMessage.hpp"
#include "viewer-protocol/PairState.hpp"
#include "viewer-protocol/PairingPurpose.hpp"

namespace halvern::admission {

// The Mac's side of pairing: takes the viewer's commitment, sends the Mac's
// nonce, checks the revealed nonce, derives the six-digit code and lets the
// person at the Mac type it (owner) or confirm it (guest). A pure value:
// every operation takes the caller's time in microseconds (one clock for the
// machine and its limiter) and returns the actions to carry out in order.
// Malformed input never throws: it ends the pairing as a protocol error.
class PairingHostMachine {
 public:
  // Every phase but done is live.
  enum class PhaseKind : uint8_t { done, choosing, awaitingReveal, awaitingCode };
  using Phase = PairingPhase<PhaseKind>;

  using Actions = std::vector<PairingHostAction>;

  // `nonceMac`: this Mac's fresh 32-byte nonce for this pairing.
  // `listIsFull`: the trusted-device list has no room for another device.
  PairingHostMachine(viewer_protocol::PairingPurpose purpose, PairingContext context, PairingTiming timing,
                     base::Bytes nonceMac, bool listIsFull, uint64_t now);

  // The pairingRequired message that opens the exchange. While owner code
  // entry is locked only pairing from another device is offered.
  [[nodiscard]] viewer_protocol::ControlMessage opening(const PairingLimiter& limiter, uint64_t now) const;

  Actions receive(const viewer_protocol::ControlMessage& message, uint64_t now, PairingLimiter& limiter);
  // The code the owner typed.
  Actions enterCode(std::string_view typed, uint64_t now, PairingLimiter& limiter);
  // Whether the guest's code matches, as answered at the Mac.
  Actions confirmGuest(bool matches, uint64_t now, PairingLimiter& limiter);
  // The person at the Mac refuses; the deadline does not matter.
  Actions deny(uint64_t now, PairingLimiter& limiter);
  Actions tick(uint64_t now, PairingLimiter& limiter);

  [[nodiscard]] viewer_protocol::PairingPurpose purpose() const { return purpose_; }
  [[nodiscard]] const Phase& phase() const { return phase_; }
  [[nodiscard]] uint64_t deadline() const { return deadline_; }
  [[nodiscard]] int64_t triesLeft() const { return triesLeft_; }
  [[nodiscard]] bool holdsSlot() const { return holdsSlot_; }
  // The code to show at the Mac: only while a guest pairing awaits confirmation.
  [[nodiscard]] std::optional<std::string> macCode() const;
  [[nodiscard]] bool isDone() const { return phase_.kind() == Phase::Kind::done; }

 private:
  void releaseSlot(PairingLimiter& limiter);
  Actions finish(PairingOutcome outcome, std::optional<viewer_protocol::PairStatus> status,
                 viewer_protocol::SessionEndReason reason, PairingLimiter& limiter);
  Actions expire(PairingLimiter& limiter);
  Actions protocolError(PairingLimiter& limiter);
  Actions approve(PairingLimiter& limiter);
  Actions denyNow(PairingLimiter& limiter);
  Actions onStart(const std::string& commitText, uint64_t now, PairingLimiter& limiter);
  Actions onReveal(const std::string& nonceText, uint64_t now, PairingLimiter& limiter);

  viewer_protocol::PairingPurpose purpose_;
  Phase phase_ = Phase::Kind::choosing;
  uint64_t deadline_;
  int64_t triesLeft_;
  PairingContext context_;
  PairingTiming timing_;
  base::Bytes nonceMac_;
  bool listIsFull_;
  base::Bytes commit_;
  std::string code_;
  bool holdsSlot_ = false;
};

}  // namespace halvern::admission
