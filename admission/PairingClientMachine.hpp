#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "admission/PairingClientAction.hpp"
#include "admission/PairingContext.hpp"
#include "admission/PairingOutcome.hpp"
#include "admission/PairingPhase.hpp"
#include "admission/PairingTiming.hpp"
#include "base/Bytes.hpp"
#include "viewer-protocol/ControlMessage.hpp"
#include "viewer-protocol/PairingMethod.hpp"
#include "viewer-protocol/PairingPurpose.hpp"

namespace halvern::admission {

// The viewer device's side of pairing: answers the Mac's offer, sends the
// commitment and the reveal, derives the same six-digit code as the Mac and
// waits for approval and then for the session's answer. A pure value: each
// operation takes the caller's time in microseconds where it needs one and
// returns the actions to carry out in order. Only tick() looks at deadlines.
class PairingClientMachine {
 public:
  // Every phase but done is live.
  enum class PhaseKind : uint8_t { done, idle, choosing, awaitingNonce, awaitingStatus, showingCode, awaitingAck };
  using Phase = PairingPhase<PhaseKind>;

  using Actions = std::vector<PairingClientAction>;

  // `nonceDevice`: this device's fresh 32-byte nonce for this pairing.
  PairingClientMachine(PairingContext context, PairingTiming timing, base::Bytes nonceDevice);

  Actions receive(const viewer_protocol::ControlMessage& message, uint64_t now);
  // The method the user picked from those offered.
  Actions choose(viewer_protocol::PairingMethod method, uint64_t now);
  // The user gives up.
  Actions cancel();
  Actions tick(uint64_t now);

  [[nodiscard]] const Phase& phase() const { return phase_; }
  [[nodiscard]] const std::optional<viewer_protocol::PairingPurpose>& purpose() const { return purpose_; }
  [[nodiscard]] const std::optional<uint64_t>& deadline() const { return deadline_; }
  [[nodiscard]] const std::optional<std::string>& code() const { return code_; }
  [[nodiscard]] const std::vector<viewer_protocol::PairingMethod>& methods() const { return methods_; }

 private:
  Actions finishWith(PairingOutcome outcome);
  Actions stopAndTell(PairingOutcome outcome);
  Actions start(uint64_t now);
  Actions onOffer(const viewer_protocol::PairingRequired& offer, uint64_t now);
  Actions onNonce(const std::string& nonceText, uint64_t now);
  Actions onStatus(const viewer_protocol::PairStatus& status, uint64_t now);

  Phase phase_ = Phase::Kind::idle;
  std::optional<viewer_protocol::PairingPurpose> purpose_;
  std::optional<uint64_t> deadline_;
  std::optional<std::string> code_;
  std::vector<viewer_protocol::PairingMethod> methods_;
  PairingContext context_;
  PairingTiming timing_;
  base::Bytes nonceDevice_;
};

}  // namespace halvern::admission
