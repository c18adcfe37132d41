/*
 * Runs the Mac's half of pairing as a state machine that returns actions for its caller. A
 * pairStart passes the limiter and is answered with the Mac's nonce, a matching pairReveal yields
 * the code and opens the panel, and then enterCode() or confirmGuest() decides. The limiter
 * belongs to the caller and is passed into each step; holdsSlot_ records whether this pairing
 * occupies its slot, which has to be given back on each way out. Once done, the machine answers
 * further input with no actions.
 */
#include "admission/PairingHostMachine.hpp"

#include <cmath>
#include <limits>

#include "trust-crypto/Base64URL.hpp"
#include "trust-crypto/PairCommit.hpp"
#include "trust-crypto/PairingSAS.hpp"

namespace halvern::admission {

using trust_crypto::Base64URL;
using viewer_protocol::ControlMessage;
using viewer_protocol::PairingMethod;
using viewer_protocol::PairingPurpose;
using viewer_protocol::PairingRequired;
using viewer_protocol::PairState;
using viewer_protocol::PairStatus;
using viewer_protocol::SessionEndReason;
using Kind = PairingHostMachine::Phase::Kind;

namespace {

constexpr size_t kCommitSize = 32;

// Optional fields start empty; callers fill in only those that fit the state.
PairStatus status(PairState state) { return PairStatus{state, std::nullopt, std::nullopt, std::nullopt}; }

PairingHostAction sendStatus(PairStatus s) { return PairingHostAction::send{ControlMessage(ControlMessage::pairStatus{s})}; }

// Whole seconds, cut toward zero, of a duration that fits.
int64_t wholeSeconds(double seconds) {
  // Written as a negation so that NaN also gives 0.
  if (!(seconds > 0)) return 0;
  // Converting a double beyond the int64_t range is undefined, so values close to the limit and
  // infinity are capped. 90.7 passes both checks and gives 90.
  if (seconds >= 9.2e18) return std::numeric_limits<int64_t>::max();
  return static_cast<int64_t>(std::trunc(seconds));
}

}  // namespace

// The choosing deadline runs from construction, not from the moment opening() is sent.
PairingHostMachine::PairingHostMachine(PairingPurpose purpose, PairingContext context, PairingTiming timing,
                                       base::Bytes nonceMac, bool listIsFull, uint64_t now)
    : purpose_(purpose),
      deadline_(pairingDeadline(now, timing.choose)),
      triesLeft_(timing.tries),
      context_(std::move(context)),
      timing_(timing),
      nonceMac_(std::move(nonceMac)),
      listIsFull_(listIsFull) {}

// Only reads the limiter and takes no slot. The binding check is in onStart(), because a lock can
// begin or run out while the user chooses.
ControlMessage PairingHostMachine::opening(const PairingLimiter& limiter, uint64_t now) const {
  PairingRequired required;
  required.v = PairingRequired::version;
  required.purpose = purpose_;
  if (purpose_ == PairingPurpose::owner) {
    if (auto remaining = limiter.lockRemaining(now)) {
      // Code entry at the Mac is locked; pairing from another device stays on offer.
      required.methods = std::vector<PairingMethod>{PairingMethod::fromDevice};
      required.retryAfter = *remaining;
    } else {
      required.methods = std::vector<PairingMethod>{PairingMethod::atMac, PairingMethod::fromDevice};
    }
  }
  return ControlMessage::pairingRequired{std::move(required)};
}

// For an owner the code is withheld: it must be read from the viewer's screen and typed, and
// showing it at the Mac would make that step prove nothing.
std::optional<std::string> PairingHostMachine::macCode() const {
  if (purpose_ == PairingPurpose::guest && phase_.kind() == Kind::awaitingCode) return code_;
  return std::nullopt;
}

void PairingHostMachine::releaseSlot(PairingLimiter& limiter) {
  // A pairing refused as busy also ends through finish(). Without this guard it would clear the
  // slot that another pairing holds.
  if (!holdsSlot_) return;
  limiter.active = false;
  holdsSlot_ = false;
}

// Common ending for all outcomes except approval and used-up tries. The status goes out before the
// end, so the viewer learns the cause while its session still exists.
PairingHostMachine::Actions PairingHostMachine::finish(PairingOutcome outcome, std::optional<PairStatus> s,
                                                       SessionEndReason reason, PairingLimiter& limiter) {
  phase_ = Phase::done(outcome);
  releaseSlot(limiter);
  if (s) return {sendStatus(*s), PairingHostAction::end{reason}, PairingHostAction::finished{outcome}};
  return {PairingHostAction::end{reason}, PairingHostAction::finished{outcome}};
}

PairingHostMachine::Actions PairingHostMachine::expire(PairingLimiter& limiter) {
  return finish(PairingOutcome::Kind::expired, status(PairState::expired), SessionEndReason::notApproved, limiter);
}

PairingHostMachine::Actions PairingHostMachine::protocolError(PairingLimiter& limiter) {
  // Sends no pairing status; the viewer sees only a session end with reason error.
  return finish(PairingOutcome::Kind::protocolError, std::nullopt, SessionEndReason::error, limiter);
}

PairingHostMachine::Actions PairingHostMachine::denyNow(PairingLimiter& limiter) {
  return finish(PairingOutcome::Kind::denied, status(PairState::denied), SessionEndReason::notApproved, limiter);
}

// The device is added before the viewer hears of the approval, as the actions are carried out in
// order.
PairingHostMachine::Actions PairingHostMachine::approve(PairingLimiter& limiter) {
  phase_ = Phase::done(PairingOutcome::Kind::approved);
  releaseSlot(limiter);
  // No end: the session goes on.
  return {PairingHostAction::approve{context_.identity, context_.device}, sendStatus(status(PairState::approved)),
          PairingHostAction::finished{PairingOutcome::Kind::approved}};
}

PairingHostMachine::Actions PairingHostMachine::receive(const ControlMessage& message, uint64_t now,
                                                        PairingLimiter& limiter) {
  if (isDone()) return {};
  // Checked before the message is looked at, so a late message expires the pairing even if no
  // tick() came first; a late pairCancel therefore counts as expired, not canceled.
  if (now >= deadline_) return expire(limiter);
  if (message.is<ControlMessage::pairCancel>()) {
    return finish(PairingOutcome::Kind::canceled, std::nullopt, SessionEndReason::notApproved, limiter);
  }
  if (const auto* start = message.get<ControlMessage::pairStart>(); start && phase_.kind() == Kind::choosing) {
    return onStart(start->value.commit, now, limiter);
  }
  if (const auto* reveal = message.get<ControlMessage::pairReveal>();
      reveal && phase_.kind() == Kind::awaitingReveal) {
    return onReveal(reveal->value.nonce, now, limiter);
  }
  // Also reached by a start or reveal in the wrong phase, such as a second pairStart.
  return protocolError(limiter);
}

PairingHostMachine::Actions PairingHostMachine::onStart(const std::string& commitText, uint64_t now,
                                                        PairingLimiter& limiter) {
  auto commit = Base64URL::decode(commitText);
  // Checked before the limiter is asked: a malformed start counts no start.
  if (!commit || commit->size() != kCommitSize) return protocolError(limiter);

  // Both refusals return while holdsSlot_ is still false, so finish() leaves the limiter's slot as
  // it is.
  const auto admission = limiter.admit(purpose_, now);
  switch (admission.kind()) {
    case PairingLimiter::Admission::Kind::locked: {
      PairStatus s = status(PairState::locked);
      s.retryAfter = admission.retryAfter();
      return finish(PairingOutcome::Kind::locked, s, SessionEndReason::notApproved, limiter);
    }
    case PairingLimiter::Admission::Kind::busy:
      return finish(PairingOutcome::Kind::busy, status(PairState::busy), SessionEndReason::notApproved, limiter);
    case PairingLimiter::Admission::Kind::open: break;
  }
  // Must be set before the full-list check: finish() frees only a slot marked as held, and the
  // slot would otherwise stay taken.
  holdsSlot_ = true;
  if (purpose_ == PairingPurpose::owner && listIsFull_) {
    // The start stays counted; the slot is free again.
    return finish(PairingOutcome::Kind::full, status(PairState::full), SessionEndReason::notApproved, limiter);
  }
  commit_ = std::move(*commit);
  phase_ = Kind::awaitingReveal;
  deadline_ = pairingDeadline(now, timing_.reveal);
  // The Mac's nonce leaves only now that the viewer is bound to its commitment.
  return {PairingHostAction::send{ControlMessage(ControlMessage::pairNonce{{Base64URL::encode(nonceMac_)}})}};
}

PairingHostMachine::Actions PairingHostMachine::onReveal(const std::string& nonceText, uint64_t now,
                                                         PairingLimiter& limiter) {
  auto nonceDevice = Base64URL::decode(nonceText);
  // The revealed nonce must fit the commitment from onStart(); otherwise the viewer could have
  // picked it after seeing the Mac's nonce.
  if (!nonceDevice || !trust_crypto::PairCommit::matches(commit_, *nonceDevice)) return protocolError(limiter);

  const auto transcript = context_.transcript(purpose_, commit_, nonceMac_, *nonceDevice);
  if (!transcript) return protocolError(limiter);

  code_ = trust_crypto::PairingSAS::code(*transcript);
  phase_ = Kind::awaitingCode;
  // Set once for all tries; a wrong code does not renew it.
  deadline_ = pairingDeadline(now, timing_.code);

  PairStatus s = status(purpose_ == PairingPurpose::owner ? PairState::waitingForCode : PairState::confirmCode);
  // Tries exist only for typed codes; a guest gets a single yes or no.
  if (purpose_ == PairingPurpose::owner) s.triesLeft = triesLeft_;
  s.expiresIn = wholeSeconds(timing_.code);
  return {PairingHostAction::openPanel{purpose_ == PairingPurpose::guest ? std::optional(code_) : std::nullopt},
          sendStatus(s)};
}

PairingHostMachine::Actions PairingHostMachine::enterCode(std::string_view typed, uint64_t now,
                                                          PairingLimiter& limiter) {
  // Input from the panel in the wrong phase or for a guest is ignored and costs no try.
  if (purpose_ != PairingPurpose::owner || phase_.kind() != Kind::awaitingCode) return {};
  if (now >= deadline_) return expire(limiter);
  if (trust_crypto::PairingSAS::matches(typed, code_)) return approve(limiter);
  --triesLeft_;
  // With 3 tries, two wrong codes report 2 and 1 left, and the third ends the pairing as failed.
  if (triesLeft_ < 1) {
    // Does not go through finish(), which would only free the slot: the limiter has to count this
    // failure as well. Clearing holdsSlot_ afterwards keeps the slot from being released twice.
    phase_ = Phase::done(PairingOutcome::Kind::failed);
    if (holdsSlot_) {
      limiter.finish(PairingOutcome::Kind::failed, PairingPurpose::owner, now);  // frees the slot, counts the failure
      holdsSlot_ = false;
    }
    PairStatus s = status(PairState::failed);
    s.triesLeft = 0;
    return {sendStatus(s), PairingHostAction::end{SessionEndReason::notApproved},
            PairingHostAction::finished{PairingOutcome::Kind::failed}};
  }
  // The phase stays awaitingCode and code_ is unchanged, so the viewer's displayed code remains
  // valid for the next try.
  PairStatus s = status(PairState::mismatch);
  s.triesLeft = triesLeft_;
  return {sendStatus(s)};
}

PairingHostMachine::Actions PairingHostMachine::confirmGuest(bool matches, uint64_t now, PairingLimiter& limiter) {
  if (purpose_ != PairingPurpose::guest || phase_.kind() != Kind::awaitingCode) return {};
  if (now >= deadline_) return expire(limiter);
  // A "no" ends the pairing at once as denied, and the limiter's slot is freed either way.
  return matches ? approve(limiter) : denyNow(limiter);
}

// Works in each phase before done. The time is not consulted, so a denial after the deadline still
// counts as denied.
PairingHostMachine::Actions PairingHostMachine::deny(uint64_t, PairingLimiter& limiter) {
  if (isDone()) return {};
  return denyNow(limiter);
}

PairingHostMachine::Actions PairingHostMachine::tick(uint64_t now, PairingLimiter& limiter) {
  // The deadline itself counts as expired, as in receive(), enterCode() and confirmGuest().
  if (isDone() || now < deadline_) return {};
  return expire(limiter);
}

}  // namespace halvern::admission
