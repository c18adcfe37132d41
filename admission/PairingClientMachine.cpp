/*
 * Runs the viewer's half of a commit-and-reveal pairing as a state machine that returns actions
 * instead of doing I/O. An offer leads to a choice or, for a guest, straight to start(), which
 * sends the commitment; the Mac's nonce lets onNonce() derive the code and reveal the device
 * nonce; statuses then drive onStatus() until a helloAck admits the session. Each phase change
 * also sets or clears the deadline. Once an offer is in, a message that does not fit the phase
 * ends the pairing with protocolError.
 */
#include "admission/PairingClientMachine.hpp"

#include <algorithm>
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
using Kind = PairingClientMachine::Phase::Kind;
using OutcomeKind = PairingOutcome::Kind;

namespace {

// Length the Mac's decoded nonce must have before it enters the transcript.
constexpr size_t kNonceSize = 32;

bool isPairingMessage(const ControlMessage& m) {
  return m.is<ControlMessage::pairStart>() || m.is<ControlMessage::pairNonce>() ||
         m.is<ControlMessage::pairReveal>() || m.is<ControlMessage::pairStatus>() ||
         m.is<ControlMessage::pairCancel>();
}

// The outcome named like a terminal state other than failed.
std::optional<PairingOutcome> outcomeOf(PairState state) {
  switch (state) {
    case PairState::denied: return OutcomeKind::denied;
    case PairState::expired: return OutcomeKind::expired;
    case PairState::busy: return OutcomeKind::busy;
    case PairState::locked: return OutcomeKind::locked;
    case PairState::full: return OutcomeKind::full;
    case PairState::canceled: return OutcomeKind::canceled;
    // failed is left out because onStatus() accepts it only in certain phases, while the states
    // above end the pairing in whichever phase they arrive.
    default: return std::nullopt;
  }
}

}  // namespace

PairingClientMachine::PairingClientMachine(PairingContext context, PairingTiming timing,
                                           base::Bytes nonceDevice)
    : context_(std::move(context)), timing_(timing), nonceDevice_(std::move(nonceDevice)) {}

// Ends without a message to the Mac. Clearing the deadline leaves tick() nothing to act on.
PairingClientMachine::Actions PairingClientMachine::finishWith(PairingOutcome outcome) {
  phase_ = Phase::done(outcome);
  deadline_.reset();
  return {PairingClientAction::close{outcome}};
}

// For endings decided on this side: the Mac still waits, so it gets a pairCancel, placed ahead of
// the close because actions are carried out in order.
PairingClientMachine::Actions PairingClientMachine::stopAndTell(PairingOutcome outcome) {
  phase_ = Phase::done(outcome);
  deadline_.reset();
  return {PairingClientAction::send{ControlMessage(ControlMessage::pairCancel{})}, PairingClientAction::close{outcome}};
}

// Sends only the commitment. The nonce behind it stays here until the Mac's nonce has arrived, so
// neither side can choose its nonce to suit the other's.
PairingClientMachine::Actions PairingClientMachine::start(uint64_t now) {
  auto commit = trust_crypto::PairCommit::make(nonceDevice_);
  if (!commit) return finishWith(OutcomeKind::protocolError);
  phase_ = Kind::awaitingNonce;
  deadline_ = pairingDeadline(now, timing_.reveal);
  return {PairingClientAction::send{ControlMessage(ControlMessage::pairStart{{Base64URL::encode(*commit)}})}};
}

PairingClientMachine::Actions PairingClientMachine::receive(const ControlMessage& message, uint64_t now) {
  if (!phase_.isLive()) return {};
  const Kind kind = phase_.kind();

  if (message.is<ControlMessage::helloAck>()) {
    // In idle this is a session admitted without pairing; in awaitingAck it follows the approval.
    // In between, an ack would skip the code check.
    if (kind != Kind::awaitingAck && kind != Kind::idle) return finishWith(OutcomeKind::protocolError);
    phase_ = Phase::done(OutcomeKind::approved);
    deadline_.reset();
    return {PairingClientAction::admitted{}};
  }
  if (const auto* end = message.get<ControlMessage::sessionEnd>()) return finishWith(PairingOutcome::ended(end->reason));
  if (const auto* offer = message.get<ControlMessage::pairingRequired>()) {
    // Only one offer is taken for each pairing; a second one is an error even while the user is
    // still choosing.
    if (kind != Kind::idle) return finishWith(OutcomeKind::protocolError);
    return onOffer(offer->value, now);
  }
  if (kind == Kind::idle) {
    // Before any offer only pairing messages are out of place.
    return isPairingMessage(message) ? finishWith(OutcomeKind::protocolError) : Actions{};
  }
  if (const auto* nonce = message.get<ControlMessage::pairNonce>(); nonce && kind == Kind::awaitingNonce) {
    return onNonce(nonce->value.nonce, now);
  }
  // Passed on in choosing and awaitingNonce too, since the Mac may answer the start with busy,
  // locked or full instead of a nonce.
  if (const auto* status = message.get<ControlMessage::pairStatus>()) return onStatus(status->value, now);
  return finishWith(OutcomeKind::protocolError);
}

PairingClientMachine::Actions PairingClientMachine::onOffer(const PairingRequired& offer, uint64_t now) {
  if (offer.v != PairingRequired::version) return finishWith(OutcomeKind::protocolError);
  purpose_ = offer.purpose;
  if (offer.purpose == PairingPurpose::guest) return start(now);  // a guest does not choose
  // An owner's offer without a method list means pairing at the Mac only.
  methods_ = offer.methods.value_or(std::vector<PairingMethod>{PairingMethod::atMac});
  phase_ = Kind::choosing;
  deadline_ = pairingDeadline(now, timing_.choose);
  return {PairingClientAction::chooseMethod{methods_, offer.retryAfter}};
}

PairingClientMachine::Actions PairingClientMachine::onNonce(const std::string& nonceText, uint64_t now) {
  auto nonceMac = Base64URL::decode(nonceText);
  if (!nonceMac || nonceMac->size() != kNonceSize || !purpose_) return finishWith(OutcomeKind::protocolError);
  // The transcript needs the commitment that start() sent; it is computed again from the same
  // nonce instead of being stored.
  auto commit = trust_crypto::PairCommit::make(nonceDevice_);
  if (!commit) return finishWith(OutcomeKind::protocolError);

  const auto transcript = context_.transcript(*purpose_, *commit, *nonceMac, nonceDevice_);
  if (!transcript) return finishWith(OutcomeKind::protocolError);

  // Kept but not shown yet: the code appears only when the Mac reports that it waits for it.
  code_ = trust_crypto::PairingSAS::code(*transcript);
  phase_ = Kind::awaitingStatus;
  deadline_ = pairingDeadline(now, timing_.reveal);
  return {PairingClientAction::send{ControlMessage(ControlMessage::pairReveal{{Base64URL::encode(nonceDevice_)}})}};
}

PairingClientMachine::Actions PairingClientMachine::onStatus(const PairStatus& status, uint64_t now) {
  const Kind kind = phase_.kind();
  switch (status.state) {
    case PairState::waitingForCode:
    case PairState::confirmCode: {
      // An owner types the code at the Mac, a guest's code is compared there. A state meant for
      // the other purpose breaks out of the switch to the protocolError below.
      const PairState expected = purpose_ == PairingPurpose::guest ? PairState::confirmCode : PairState::waitingForCode;
      if (kind != Kind::awaitingStatus || !purpose_ || status.state != expected || !code_) break;
      phase_ = Kind::showingCode;
      // The Mac's time for the code plus our margin for the round trip.
      const double codeSeconds =
          status.expiresIn ? static_cast<double>(*status.expiresIn) : std::trunc(timing_.code);
      // With expiresIn 120 and a reveal time of 10 the deadline lies 130 seconds ahead, so the Mac
      // normally expires first and can report it. A negative expiresIn counts as 0.
      deadline_ = pairingDeadline(now, timing_.reveal + std::max(0.0, codeSeconds));
      return {PairingClientAction::showCode{*code_, status}};
    }
    case PairState::mismatch:
      if (kind != Kind::showingCode || purpose_ != PairingPurpose::owner || !code_) break;
      // Shows the same code again with the new status; phase and deadline stay, so wrong tries do
      // not extend the time.
      return {PairingClientAction::showCode{*code_, status}};
    case PairState::approved:
      if (kind != Kind::showingCode) break;
      // Approval is not yet admission: the helloAck must still come, within a deadline of its own.
      phase_ = Kind::awaitingAck;
      deadline_ = pairingDeadline(now, timing_.ackAfterApproved);
      return {PairingClientAction::approved{}};
    case PairState::failed:
      if (kind != Kind::awaitingStatus && kind != Kind::showingCode) break;
      return finishWith(OutcomeKind::failed);
    default:
      if (auto outcome = outcomeOf(status.state)) return finishWith(*outcome);
      break;
  }
  return finishWith(OutcomeKind::protocolError);
}

PairingClientMachine::Actions PairingClientMachine::choose(PairingMethod method, uint64_t now) {
  // A pick that comes too late or was not offered is ignored rather than treated as an error,
  // since it comes from the user and not from the Mac.
  if (phase_.kind() != Kind::choosing || std::find(methods_.begin(), methods_.end(), method) == methods_.end()) {
    return {};
  }
  // Pairing from another device does not go on in this machine, so this exchange is canceled on
  // both sides.
  if (method == PairingMethod::fromDevice) return stopAndTell(OutcomeKind::canceled);
  return start(now);
}

PairingClientMachine::Actions PairingClientMachine::cancel() {
  // In idle there is no offer to cancel, and the machine stays live for a later helloAck or offer.
  if (!phase_.isLive() || phase_.kind() == Kind::idle) return {};
  return stopAndTell(OutcomeKind::canceled);
}

PairingClientMachine::Actions PairingClientMachine::tick(uint64_t now) {
  // The deadline itself already counts as expired. In idle there is none, so waiting for an offer
  // is not limited here.
  if (!deadline_ || now < *deadline_ || !phase_.isLive()) return {};
  return stopAndTell(OutcomeKind::expired);
}

}  // namespace halvern::admission
