/*
 * Drives the Mac's side of pairing with viewer messages and with the Mac user's own steps:
 * entering a code, confirming a guest or denying. A valid start makes the machine take the
 * limiter's slot and answer with its nonce, and a reveal that opens the commitment leads to
 * awaitingCode. The limiter is passed into each call because it outlives a single pairing, so the
 * tests check its slot and its recorded starts along with actions, phase and deadline.
 */
#include "admission/PairingHostMachine.hpp"

#include <gtest/gtest.h>

#include "admission/tests/PairingFixtures.hpp"

namespace halvern::admission {
namespace {

using namespace testing;  // NOLINT: the shared pairing vocabulary
using OutcomeKind = PairingOutcome::Kind;
using Phase = PairingHostMachine::Phase;

constexpr uint64_t kT0 = 9'000 * kSecond;

// The commitment to nonceDevice(), so only a reveal of that same nonce opens it.
const Bytes& commit() {
  static const Bytes c = trust_crypto::PairCommit::make(nonceDevice()).value();
  return c;
}

PairingHostMachine machine(PairingPurpose purpose, bool listIsFull = false) {
  // The machine is created at kT0, and its time for choosing counts from there, not from the first
  // message.
  return PairingHostMachine(purpose, context(purpose), PairingTiming::standard, nonceMac(), listIsFull, kT0);
}

// The session ends before the outcome is reported, and the viewer is sent no status.
const std::vector<PairingHostAction> kProtocolError{hostEnds(SessionEndReason::error),
                                                    hostFinished(OutcomeKind::protocolError)};

TEST(PairingHostMachineTest, StartsChoosing) {
  const auto m = machine(PairingPurpose::owner);
  EXPECT_EQ(m.phase(), Phase::Kind::choosing);
  EXPECT_EQ(m.deadline(), kT0 + 120 * kSecond);
  EXPECT_EQ(m.triesLeft(), 3);
  // Opening a pairing costs nothing in the limiter; the slot is taken only once a valid start
  // arrives.
  EXPECT_FALSE(m.holdsSlot());
  EXPECT_FALSE(m.isDone());
  EXPECT_FALSE(m.macCode());
}

TEST(PairingHostMachineTest, Opening) {
  struct Case {
    const char* name;
    PairingPurpose purpose;
    std::optional<uint64_t> lockedUntil;
    viewer_protocol::PairingRequired expected;
  };
  // A lock takes atMac away from owners and leaves guests alone. retryAfter is the time left in
  // whole seconds: a lock until kT0 + 1800 s, asked at kT0, gives 1800. A lock that ends exactly
  // now counts as over, so both methods are offered.
  const Case cases[] = {
      {"guest", PairingPurpose::guest, std::nullopt, {1, PairingPurpose::guest, std::nullopt, std::nullopt}},
      {"guest while locked", PairingPurpose::guest, kT0 + 1800 * kSecond,
       {1, PairingPurpose::guest, std::nullopt, std::nullopt}},
      {"owner", PairingPurpose::owner, std::nullopt,
       {1, PairingPurpose::owner, std::vector{PairingMethod::atMac, PairingMethod::fromDevice}, std::nullopt}},
      {"owner, lock over", PairingPurpose::owner, kT0,
       {1, PairingPurpose::owner, std::vector{PairingMethod::atMac, PairingMethod::fromDevice}, std::nullopt}},
      {"owner while locked", PairingPurpose::owner, kT0 + 1800 * kSecond,
       {1, PairingPurpose::owner, std::vector{PairingMethod::fromDevice}, 1800}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    PairingLimiter limiter;
    limiter.lockedUntil = c.lockedUntil;
    EXPECT_EQ(machine(c.purpose).opening(limiter, kT0), ControlMessage(ControlMessage::pairingRequired{c.expected}));
  }
}

TEST(PairingHostMachineTest, MalformedOrUnexpectedMessagesAreProtocolErrors) {
  Bytes shortCommit(31, 1), longCommit(33, 1);
  struct Case {
    const char* name;
    bool reachReveal;  // first take a valid start
    ControlMessage message;
  };
  // Commitment and nonce must decode to exactly 32 bytes. "a+b/" uses two characters of ordinary
  // base64 that the URL alphabet lacks. The reveal filled with 0xB3 has the right length and fails
  // only because it does not match the commitment.
  const Case cases[] = {
      {"commit of 31 bytes", false, pairStart(shortCommit)},
      {"commit of 33 bytes", false, pairStart(longCommit)},
      {"commit not base64url", false, ControlMessage::pairStart{{"a+b/"}}},
      {"reveal while choosing", false, pairReveal(nonceDevice())},
      {"a session message", false, ControlMessage::pause{}},
      {"hello", false, ControlMessage::hello{}},
      {"second start", true, pairStart(commit())},
      {"reveal that does not open the commitment", true, pairReveal(Bytes(32, 0xB3))},
      {"reveal of 31 bytes", true, pairReveal(Bytes(31, 0xB2))},
      {"reveal not base64url", true, ControlMessage::pairReveal{{"=="}}},
      {"status from the viewer", true, statusMessage(status(PairState::approved))},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    PairingLimiter limiter;
    auto m = machine(PairingPurpose::owner);
    if (c.reachReveal) {
      ASSERT_EQ(m.receive(pairStart(commit()), kT0, limiter).size(), 1u);
    }
    // One second later is well inside the 10 s allowed for the reveal, so the error comes from the
    // message and not from a deadline.
    EXPECT_EQ(m.receive(c.message, kT0 + kSecond, limiter), kProtocolError);
    EXPECT_EQ(m.phase(), Phase::done(OutcomeKind::protocolError));
    // Holds for both kinds of case: a slot that was never taken, and one that the error had to
    // give back.
    EXPECT_FALSE(limiter.active);
    // A malformed start asks nothing of the limiter.
    EXPECT_EQ(limiter.starts.size(), c.reachReveal ? 1u : 0u);
    // Even a valid start is ignored once the machine is done.
    EXPECT_TRUE(m.receive(pairStart(commit()), kT0 + kSecond, limiter).empty());
  }
}

TEST(PairingHostMachineTest, AGuestWithoutGrantCannotReachTheCode) {
  PairingLimiter limiter;
  PairingContext ctx = context(PairingPurpose::guest);
  ctx.grant.reset();
  PairingHostMachine m(PairingPurpose::guest, ctx, PairingTiming::standard, nonceMac(), false, kT0);
  // The start is accepted, since the grant matters only when the code is worked out after the
  // reveal.
  ASSERT_EQ(m.receive(pairStart(commit()), kT0, limiter).size(), 1u);
  EXPECT_EQ(m.receive(pairReveal(nonceDevice()), kT0, limiter), kProtocolError);
  // The start had taken the slot, so failing here must free it for the next pairing.
  EXPECT_FALSE(limiter.active);
}

TEST(PairingHostMachineTest, DeadlinesAreInclusive) {
  struct Case {
    const char* name;
    uint64_t at;
    bool expired;
  };
  const Case cases[] = {
      {"a microsecond early", kT0 + 120 * kSecond - 1, false},
      {"exactly at the deadline", kT0 + 120 * kSecond, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    PairingLimiter limiter;
    auto m = machine(PairingPurpose::owner);
    // receive checks the deadline before it looks at the message, so a late start expires the
    // pairing even if no timer fired.
    const auto actions = m.receive(pairStart(commit()), c.at, limiter);
    if (c.expired) {
      EXPECT_EQ(actions, (std::vector<PairingHostAction>{hostSends(status(PairState::expired)),
                                                         hostEnds(SessionEndReason::notApproved),
                                                         hostFinished(OutcomeKind::expired)}));
      // An expired start is not counted against the limiter.
      EXPECT_TRUE(limiter.starts.empty());
    } else {
      EXPECT_EQ(actions, (std::vector<PairingHostAction>{PairingHostAction::send{pairNonce(nonceMac())}}));
      // The reveal gets 10 s from the moment of the start: a start at kT0 + 120 s - 1 µs moves the
      // deadline to kT0 + 130 s - 1 µs.
      EXPECT_EQ(m.deadline(), c.at + 10 * kSecond);
      EXPECT_TRUE(m.holdsSlot());
    }
  }
}

TEST(PairingHostMachineTest, CodeOperationsOnlyForTheirPurpose) {
  for (PairingPurpose purpose : {PairingPurpose::owner, PairingPurpose::guest}) {
    SCOPED_TRACE(purpose == PairingPurpose::owner ? "owner" : "guest");
    PairingLimiter limiter;
    auto m = machine(purpose);
    ASSERT_EQ(m.receive(pairStart(commit()), kT0, limiter).size(), 1u);
    ASSERT_EQ(m.receive(pairReveal(nonceDevice()), kT0, limiter).size(), 2u);
    ASSERT_EQ(m.phase(), Phase::Kind::awaitingCode);
    // An owner's code is typed in on the Mac, so macCode() stays empty; a guest's code is there
    // for the Mac user to compare and confirm. The operation of the other purpose does nothing and
    // costs no try.
    if (purpose == PairingPurpose::owner) {
      EXPECT_TRUE(m.confirmGuest(true, kT0, limiter).empty());
      EXPECT_FALSE(m.macCode());
    } else {
      EXPECT_TRUE(m.enterCode("000000", kT0, limiter).empty());
      EXPECT_TRUE(m.macCode());
    }
    EXPECT_EQ(m.phase(), Phase::Kind::awaitingCode);
    EXPECT_EQ(m.triesLeft(), 3);
    // Code entry and confirmation also expire at the deadline.
    const auto late = purpose == PairingPurpose::owner ? m.enterCode("000000", kT0 + 120 * kSecond, limiter)
                                                       : m.confirmGuest(true, kT0 + 120 * kSecond, limiter);
    // Start and reveal both happened at kT0, so 120 s later the time for the code is over and the
    // answer itself no longer counts.
    EXPECT_EQ(late.back(), hostFinished(OutcomeKind::expired));
  }
}

TEST(PairingHostMachineTest, CancelInEveryLivePhase) {
  // Stage 0 is still choosing, stage 1 has taken a start and stage 2 has reached the code.
  for (int stage = 0; stage < 3; ++stage) {
    SCOPED_TRACE(stage);
    PairingLimiter limiter;
    auto m = machine(PairingPurpose::guest);
    if (stage >= 1) (void)m.receive(pairStart(commit()), kT0, limiter);
    if (stage >= 2) (void)m.receive(pairReveal(nonceDevice()), kT0, limiter);
    // No status is sent, because the viewer itself asked to stop.
    EXPECT_EQ(m.receive(ControlMessage::pairCancel{}, kT0, limiter),
              (std::vector<PairingHostAction>{hostEnds(SessionEndReason::notApproved),
                                              hostFinished(OutcomeKind::canceled)}));
    // Stage 0 never held the slot, while stages 1 and 2 must give it back.
    EXPECT_FALSE(limiter.active);
    EXPECT_FALSE(m.holdsSlot());
  }
}

TEST(PairingHostMachineTest, ReleasingTheSlotLeavesAnotherPairingsSlotAlone) {
  // A machine that never took the slot must not free the one another holds.
  PairingLimiter limiter;
  // Takes the slot directly, standing for a pairing run by another machine.
  ASSERT_EQ(limiter.admit(PairingPurpose::owner, kT0), PairingLimiter::Admission::open());
  auto m = machine(PairingPurpose::guest);
  (void)m.deny(kT0, limiter);
  // If deny cleared the slot without asking whether this machine held it, a further pairing could
  // start beside the one still running.
  EXPECT_TRUE(limiter.active);
}

}  // namespace
}  // namespace halvern::admission
