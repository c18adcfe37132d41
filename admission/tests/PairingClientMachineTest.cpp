/*
 * Drives the viewer's side of pairing by hand: each test feeds messages, choices and times to a
 * PairingClientMachine and compares the returned actions, the phase and the deadline. An owner
 * pairing runs from idle through choosing, awaitingNonce, awaitingStatus, showingCode and
 * awaitingAck to done, while a guest skips choosing. The machine reads no clock, since time comes
 * in as an argument in microseconds, and ownerAt takes it to the phase a test wants to start from.
 */
#include "admission/PairingClientMachine.hpp"

#include <gtest/gtest.h>

#include "admission/tests/PairingFixtures.hpp"

namespace halvern::admission {
namespace {

using namespace testing;  // NOLINT: the shared pairing vocabulary
using OutcomeKind = PairingOutcome::Kind;
using Phase = PairingClientMachine::Phase;
using viewer_protocol::PairingRequired;

// Deadlines are absolute times, so a start other than zero exposes one that was computed without
// adding the current time.
constexpr uint64_t kT0 = 7'000 * kSecond;

// The owner context also serves the guest offer below, because the purpose of a pairing comes from
// the offer and the missing grant is not needed to send the start.
PairingClientMachine machine() {
  return PairingClientMachine(context(PairingPurpose::owner), PairingTiming::standard, nonceDevice());
}

ControlMessage offer(PairingPurpose purpose, std::optional<std::vector<PairingMethod>> methods = std::nullopt,
                     std::optional<int64_t> retryAfter = std::nullopt, int64_t v = 1) {
  return ControlMessage::pairingRequired{PairingRequired{v, purpose, std::move(methods), retryAfter}};
}

// A machine driven to the given phase of an owner pairing at the Mac.
PairingClientMachine ownerAt(Phase::Kind phase) {
  // Each step is the one message or choice that leads to the next phase, all at kT0. A kind that
  // none of the tests below match, such as done, ends in awaitingAck. Results are dropped here, so
  // a wrong step shows only in the caller's checks.
  auto m = machine();
  (void)m.receive(offer(PairingPurpose::owner), kT0);
  if (phase == Phase::Kind::choosing) return m;
  (void)m.choose(PairingMethod::atMac, kT0);
  if (phase == Phase::Kind::awaitingNonce) return m;
  (void)m.receive(pairNonce(nonceMac()), kT0);
  if (phase == Phase::Kind::awaitingStatus) return m;
  (void)m.receive(statusMessage(status(PairState::waitingForCode, 3, 120)), kT0);
  if (phase == Phase::Kind::showingCode) return m;
  (void)m.receive(statusMessage(status(PairState::approved)), kT0);
  // Approval does not finish the pairing: the machine now waits for the Mac's acknowledgement
  // under a deadline of its own.
  return m;
}

// A protocol error only closes. No pairCancel goes out first, unlike cancelling or running out of
// time.
const std::vector<PairingClientAction> kProtocolError{clientCloses(OutcomeKind::protocolError)};

TEST(PairingClientMachineTest, Offers) {
  struct Case {
    const char* name;
    ControlMessage message;
    std::vector<PairingClientAction> actions;
    Phase phase;
  };
  // An offer without methods falls back to atMac alone, and retryAfter is passed on with the
  // choice. A guest has nothing to choose, so the commitment to its nonce goes out at once.
  // Session messages are ignored only while idle; the next test shows the same macState failing
  // once an offer has arrived.
  const Case cases[] = {
      {"version 2", offer(PairingPurpose::owner, {}, {}, 2), kProtocolError, Phase::done(OutcomeKind::protocolError)},
      {"owner without methods", offer(PairingPurpose::owner),
       {PairingClientAction::chooseMethod{{PairingMethod::atMac}, std::nullopt}}, Phase::Kind::choosing},
      {"owner while locked", offer(PairingPurpose::owner, std::vector{PairingMethod::fromDevice}, 1800),
       {PairingClientAction::chooseMethod{{PairingMethod::fromDevice}, 1800}}, Phase::Kind::choosing},
      {"guest starts at once", offer(PairingPurpose::guest),
       {clientSends(pairStart(trust_crypto::PairCommit::make(nonceDevice()).value()))}, Phase::Kind::awaitingNonce},
      {"a session message is ignored", ControlMessage::macState{}, {}, Phase::Kind::idle},
      {"a pairing message is not", statusMessage(status(PairState::approved)), kProtocolError,
       Phase::done(OutcomeKind::protocolError)},
      {"a Mac that admits without pairing", ControlMessage::helloAck{}, {PairingClientAction::admitted{}},
       Phase::done(OutcomeKind::approved)},
      {"the session ends", sessionEnd(SessionEndReason::policyDenied),
       {clientCloses(PairingOutcome::ended(SessionEndReason::policyDenied))},
       Phase::done(PairingOutcome::ended(SessionEndReason::policyDenied))},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto m = machine();
    EXPECT_EQ(m.receive(c.message, kT0), c.actions);
    EXPECT_EQ(m.phase(), c.phase);
  }
  // atMac is not on offer while locked: the choice is ignored.
  auto m = machine();
  (void)m.receive(offer(PairingPurpose::owner, std::vector{PairingMethod::fromDevice}, 1800), kT0);
  // No action and no change of phase, so the user can still pick the method that was offered.
  EXPECT_TRUE(m.choose(PairingMethod::atMac, kT0).empty());
  EXPECT_EQ(m.phase(), Phase::Kind::choosing);
}

TEST(PairingClientMachineTest, MessagesOutOfPlace) {
  struct Case {
    const char* name;
    Phase::Kind phase;
    ControlMessage message;
  };
  // A nonce must decode to exactly 32 bytes; a lone "A" carries 6 bits, too few for one byte. The
  // status cases show that order counts: approved is valid only after the code state, and
  // confirmCode belongs to guests.
  const Case cases[] = {
      {"session message while choosing", Phase::Kind::choosing, ControlMessage::macState{}},
      {"second offer", Phase::Kind::choosing, offer(PairingPurpose::owner)},
      {"nonce of 16 bytes", Phase::Kind::awaitingNonce, pairNonce(Bytes(16, 1))},
      {"nonce not base64url", Phase::Kind::awaitingNonce, ControlMessage::pairNonce{{"A"}}},
      {"nonce twice", Phase::Kind::awaitingStatus, pairNonce(nonceMac())},
      {"guest's state for an owner", Phase::Kind::awaitingStatus, statusMessage(status(PairState::confirmCode, {}, 120))},
      {"approved before the code", Phase::Kind::awaitingStatus, statusMessage(status(PairState::approved))},
      {"mismatch before the code", Phase::Kind::awaitingStatus, statusMessage(status(PairState::mismatch, 2))},
      {"failed while choosing", Phase::Kind::choosing, statusMessage(status(PairState::failed, 0))},
      {"code state twice", Phase::Kind::showingCode, statusMessage(status(PairState::waitingForCode, 3, 120))},
      {"helloAck while showing the code", Phase::Kind::showingCode, ControlMessage::helloAck{}},
      {"approved twice", Phase::Kind::awaitingAck, statusMessage(status(PairState::approved))},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto m = ownerAt(c.phase);
    ASSERT_EQ(m.phase(), c.phase);
    EXPECT_EQ(m.receive(c.message, kT0), kProtocolError);
    // A finished machine has no deadline, so its caller has no timer left to serve.
    EXPECT_FALSE(m.deadline());
    EXPECT_TRUE(m.receive(ControlMessage::helloAck{}, kT0).empty());  // done is final
  }
}

// The grant is needed only when the Mac's nonce arrives and the code is due. Until then a guest
// with a missing or unreadable grant behaves like any other, which is why the start still goes
// out.
TEST(PairingClientMachineTest, AGuestNeedsAUsableGrant) {
  for (std::optional<std::string> grant : {std::optional<std::string>(), std::optional<std::string>("not-a-grant")}) {
    SCOPED_TRACE(grant.value_or("absent"));
    PairingContext ctx = context(PairingPurpose::guest);
    ctx.grant = grant;
    PairingClientMachine m(ctx, PairingTiming::standard, nonceDevice());
    ASSERT_EQ(m.receive(offer(PairingPurpose::guest), kT0).size(), 1u);
    EXPECT_EQ(m.receive(pairNonce(nonceMac()), kT0), kProtocolError);
    EXPECT_FALSE(m.code());
  }
}

TEST(PairingClientMachineTest, TerminalStatusesCloseWithTheirOutcome) {
  const std::pair<PairState, OutcomeKind> cases[] = {
      {PairState::denied, OutcomeKind::denied},   {PairState::expired, OutcomeKind::expired},
      {PairState::busy, OutcomeKind::busy},       {PairState::locked, OutcomeKind::locked},
      {PairState::full, OutcomeKind::full},       {PairState::canceled, OutcomeKind::canceled},
      {PairState::failed, OutcomeKind::failed},
  };
  // The Mac has already ended the pairing in these states, so the viewer closes without sending
  // pairCancel.
  for (const auto& [state, outcome] : cases) {
    SCOPED_TRACE(viewer_protocol::toString(state));
    auto m = ownerAt(Phase::Kind::showingCode);
    EXPECT_EQ(m.receive(statusMessage(status(state)), kT0), std::vector{clientCloses(outcome)});
    EXPECT_EQ(m.phase(), Phase::done(outcome));
  }
}

TEST(PairingClientMachineTest, CodeDeadlineFollowsTheMacsTime) {
  struct Case {
    const char* name;
    std::optional<int64_t> expiresIn;
    uint64_t deadline;
  };
  // The deadline is the Mac's remaining time plus 10 s: 60 gives 70 s. A missing value counts as
  // 120, giving 130 s, and a negative one as 0, giving 10 s.
  const Case cases[] = {
      {"without expiresIn", std::nullopt, kT0 + 130 * kSecond},
      {"60 s", 60, kT0 + 70 * kSecond},
      {"negative counts as none left", -5, kT0 + 10 * kSecond},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto m = ownerAt(Phase::Kind::awaitingStatus);
    ASSERT_EQ(m.receive(statusMessage(status(PairState::waitingForCode, 3, c.expiresIn)), kT0).size(), 1u);
    EXPECT_EQ(m.deadline(), c.deadline);
  }
}

TEST(PairingClientMachineTest, TickAndCancel) {
  // Tick exactly at the deadline expires and tells the Mac.
  auto m = ownerAt(Phase::Kind::choosing);
  // Choosing lasts 120 s from the offer, and one microsecond less changes nothing.
  EXPECT_TRUE(m.tick(kT0 + 120 * kSecond - 1).empty());
  EXPECT_EQ(m.tick(kT0 + 120 * kSecond),
            (std::vector{clientSends(ControlMessage::pairCancel{}), clientCloses(OutcomeKind::expired)}));
  EXPECT_FALSE(m.deadline());

  auto idle = machine();
  // Before an offer there is no deadline, so even the largest time expires nothing, and there is
  // no pairing to cancel.
  EXPECT_TRUE(idle.tick(UINT64_MAX).empty());
  EXPECT_TRUE(idle.cancel().empty());

  for (auto phase : {Phase::Kind::choosing, Phase::Kind::awaitingNonce, Phase::Kind::awaitingStatus,
                     Phase::Kind::showingCode, Phase::Kind::awaitingAck}) {
    auto live = ownerAt(phase);
    // The order matters: pairCancel has to go out before the connection closes, or the Mac would
    // not hear of it.
    EXPECT_EQ(live.cancel(),
              (std::vector{clientSends(ControlMessage::pairCancel{}), clientCloses(OutcomeKind::canceled)}));
    // Cancelling again is harmless and sends no second message.
    EXPECT_TRUE(live.cancel().empty());
  }
  auto waiting = ownerAt(Phase::Kind::awaitingAck);
  // Approval replaces the code's deadline of 130 s with a shorter one of 10 s for the
  // acknowledgement.
  EXPECT_EQ(waiting.deadline(), kT0 + 10 * kSecond);
}

}  // namespace
}  // namespace halvern::admission
