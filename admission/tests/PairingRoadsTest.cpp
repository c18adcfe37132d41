// The Mac's and the viewer's pairing machines against each other, through
// every way a pairing can go, on a fixed clock.

#include <gtest/gtest.h>

#include "admission/tests/PairingFixtures.hpp"

namespace halvern::admission {
namespace {

using namespace testing;  // NOLINT: the shared pairing vocabulary
using OutcomeKind = PairingOutcome::Kind;

constexpr uint64_t kT0 = 5'000 * kSecond;

class PairingRoadsTest : public ::testing::Test {
 protected:
  base::FixedClock clock{kT0};
  PairingLimiter limiter;

  // Runs an owner pairing up to the code panel.
  PairingExchange ownerAtPanel(bool listIsFull = false) {
    PairingExchange x(PairingPurpose::owner, limiter, clock, listIsFull);
    x.open();
    clock.advance(2 * kSecond);
    x.runClient(x.client.choose(PairingMethod::atMac, x.now()));
    return x;
  }

  // A wrong code for `code`: same length, other digits.
  static std::string wrong(const std::string& code) {
    std::string w = code;
    w[0] = w[0] == '9' ? '0' : static_cast<char>(w[0] + 1);
    return w;
  }
};

TEST_F(PairingRoadsTest, OwnerTypesTheCodeTheDeviceShows) {
  PairingExchange x = ownerAtPanel();
  ASSERT_EQ(x.clientActions.size(), 4u);  // choose, pairStart, pairReveal, showCode
  EXPECT_EQ(x.clientActions[0], (PairingClientAction::chooseMethod{{PairingMethod::atMac, PairingMethod::fromDevice},
                                                                   std::nullopt}));
  ASSERT_TRUE(x.client.code());
  const std::string code = *x.client.code();
  EXPECT_EQ(code.size(), 6u);
  // The Mac opens its panel without a code and tells the device it waits for it.
  ASSERT_EQ(x.hostActions.size(), 3u);
  EXPECT_EQ(x.hostActions[1], PairingHostAction::openPanel{std::nullopt});
  EXPECT_EQ(x.hostActions[2], hostSends(status(PairState::waitingForCode, 3, 120)));
  EXPECT_EQ(x.lastClient(), (PairingClientAction::showCode{code, status(PairState::waitingForCode, 3, 120)}));
  EXPECT_FALSE(x.host.macCode());
  EXPECT_TRUE(limiter.active);

  clock.advance(30 * kSecond);
  x.runHost(x.host.enterCode(code.substr(0, 3) + " " + code.substr(3), x.now(), limiter));
  EXPECT_EQ(x.hostActions[3], (PairingHostAction::approve{appIdentity(5), appDevice("Pixel")}));
  EXPECT_EQ(x.hostActions[4], hostSends(status(PairState::approved)));
  EXPECT_EQ(x.lastHost(), hostFinished(OutcomeKind::approved));
  EXPECT_EQ(x.lastClient(), PairingClientAction::approved{});
  EXPECT_EQ(x.client.phase(), PairingClientMachine::Phase::Kind::awaitingAck);
  EXPECT_FALSE(limiter.active);

  // The session's answer admits the device.
  x.toClient(ControlMessage::helloAck{});
  EXPECT_EQ(x.lastClient(), PairingClientAction::admitted{});
  EXPECT_EQ(x.client.phase(), PairingClientMachine::Phase::done(OutcomeKind::approved));
  EXPECT_EQ(x.host.phase(), PairingHostMachine::Phase::done(OutcomeKind::approved));
}

TEST_F(PairingRoadsTest, GuestCodesMatchOnBothSides) {
  PairingExchange x(PairingPurpose::guest, limiter, clock);
  x.open();
  // A guest starts at once, without a choice.
  EXPECT_EQ(x.clientActions.front(), clientSends(pairStart(trust_crypto::PairCommit::make(nonceDevice()).value())));
  ASSERT_TRUE(x.host.macCode());
  EXPECT_EQ(x.host.macCode(), x.client.code());
  EXPECT_EQ(x.hostActions[1], PairingHostAction::openPanel{x.host.macCode()});
  EXPECT_EQ(x.lastClient(), (PairingClientAction::showCode{*x.client.code(), status(PairState::confirmCode, {}, 120)}));

  x.runHost(x.host.confirmGuest(true, x.now(), limiter));
  EXPECT_EQ(x.lastHost(), hostFinished(OutcomeKind::approved));
  EXPECT_EQ(x.lastClient(), PairingClientAction::approved{});
  EXPECT_FALSE(x.host.macCode());
}

TEST_F(PairingRoadsTest, RefusedAtTheMac) {
  struct Case {
    const char* name;
    PairingPurpose purpose;
    bool byDeny;
  };
  const Case cases[] = {
      {"guest codes do not match", PairingPurpose::guest, false},
      {"guest denied", PairingPurpose::guest, true},
      {"owner denied", PairingPurpose::owner, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    PairingLimiter fresh;
    PairingExchange x(c.purpose, fresh, clock);
    x.open();
    if (c.purpose == PairingPurpose::owner) x.runClient(x.client.choose(PairingMethod::atMac, x.now()));
    ASSERT_EQ(x.host.phase(), PairingHostMachine::Phase::Kind::awaitingCode);
    const size_t before = x.hostActions.size();
    x.runHost(c.byDeny ? x.host.deny(x.now(), fresh) : x.host.confirmGuest(false, x.now(), fresh));
    EXPECT_EQ(std::vector(x.hostActions.begin() + static_cast<ptrdiff_t>(before), x.hostActions.end()),
              (std::vector<PairingHostAction>{hostSends(status(PairState::denied)),
                                              hostEnds(SessionEndReason::notApproved),
                                              hostFinished(OutcomeKind::denied)}));
    EXPECT_EQ(x.client.phase(), PairingClientMachine::Phase::done(OutcomeKind::denied));
    EXPECT_EQ(x.lastClient(), clientCloses(OutcomeKind::denied));
    EXPECT_FALSE(fresh.active);
    EXPECT_TRUE(fresh.failures.empty());
  }
}

TEST_F(PairingRoadsTest, ThreeWrongCodesFailAndCountOneFailure) {
  PairingExchange x = ownerAtPanel();
  const std::string code = *x.client.code();
  x.runHost(x.host.enterCode(wrong(code), x.now(), limiter));
  EXPECT_EQ(x.lastClient(), (PairingClientAction::showCode{code, status(PairState::mismatch, 2)}));
  x.runHost(x.host.enterCode("12345", x.now(), limiter));  // not six digits: a wrong code too
  EXPECT_EQ(x.lastClient(), (PairingClientAction::showCode{code, status(PairState::mismatch, 1)}));
  x.runHost(x.host.enterCode(wrong(code), x.now(), limiter));
  EXPECT_EQ(x.hostActions.back(), hostFinished(OutcomeKind::failed));
  EXPECT_EQ(x.hostActions[x.hostActions.size() - 3], hostSends(status(PairState::failed, 0)));
  EXPECT_EQ(x.client.phase(), PairingClientMachine::Phase::done(OutcomeKind::failed));
  EXPECT_EQ(limiter.failures, std::vector<uint64_t>{x.now()});
  EXPECT_FALSE(limiter.active);
  // Done is final.
  EXPECT_TRUE(x.host.enterCode(code, x.now(), limiter).empty());
}

TEST_F(PairingRoadsTest, TimedOut) {
  struct Case {
    const char* name;
    bool hostTicksFirst;
    OutcomeKind hostOutcome, clientOutcome;
  };
  // The device keeps a margin of one round trip on the code deadline. When
  // its own timer fires first, its cancel reaches a Mac that is past its
  // deadline too, and the Mac expires the pairing all the same.
  const Case cases[] = {
      {"the Mac's code deadline", true, OutcomeKind::expired, OutcomeKind::expired},
      {"the device's deadline", false, OutcomeKind::expired, OutcomeKind::expired},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    PairingLimiter fresh;
    base::FixedClock local{kT0};
    PairingExchange x(PairingPurpose::owner, fresh, local);
    x.open();
    x.runClient(x.client.choose(PairingMethod::atMac, x.now()));
    ASSERT_EQ(x.host.deadline(), kT0 + 120 * kSecond);
    ASSERT_EQ(x.client.deadline(), kT0 + 130 * kSecond);
    EXPECT_TRUE(x.host.tick(kT0 + 120 * kSecond - 1, fresh).empty());
    local.set(kT0 + 130 * kSecond);
    if (c.hostTicksFirst) {
      x.runHost(x.host.tick(x.now(), fresh));
    } else {
      x.runClient(x.client.tick(x.now()));
    }
    EXPECT_EQ(x.host.phase(), PairingHostMachine::Phase::done(c.hostOutcome));
    EXPECT_EQ(x.client.phase(), PairingClientMachine::Phase::done(c.clientOutcome));
    EXPECT_FALSE(fresh.active);
    EXPECT_TRUE(x.host.tick(x.now(), fresh).empty());
    EXPECT_TRUE(x.client.tick(x.now()).empty());
  }
}

TEST_F(PairingRoadsTest, CanceledByTheDevice) {
  PairingExchange x = ownerAtPanel();
  x.runClient(x.client.cancel());
  EXPECT_EQ(x.client.phase(), PairingClientMachine::Phase::done(OutcomeKind::canceled));
  EXPECT_EQ(x.host.phase(), PairingHostMachine::Phase::done(OutcomeKind::canceled));
  // No status goes back for a cancel.
  EXPECT_EQ(std::vector(x.hostActions.end() - 2, x.hostActions.end()),
            (std::vector<PairingHostAction>{hostEnds(SessionEndReason::notApproved), hostFinished(OutcomeKind::canceled)}));
  EXPECT_FALSE(limiter.active);
  EXPECT_TRUE(limiter.failures.empty());
}

TEST_F(PairingRoadsTest, LockedAfterThreeFailedPairings) {
  for (int round = 0; round < 3; ++round) {
    PairingExchange x = ownerAtPanel();
    for (int i = 0; i < 3; ++i) x.runHost(x.host.enterCode(wrong(*x.client.code()), x.now(), limiter));
    ASSERT_EQ(x.host.phase(), PairingHostMachine::Phase::done(OutcomeKind::failed));
    clock.advance(60 * kSecond);
  }
  ASSERT_TRUE(limiter.lockedUntil);
  const int64_t remaining = *limiter.lockRemaining(clock.nowMicros());
  EXPECT_EQ(remaining, 3600 - 60);

  // Only pairing from another device is offered now; choosing it stops here.
  {
    PairingExchange x(PairingPurpose::owner, limiter, clock);
    x.open();
    EXPECT_EQ(x.clientActions[0], (PairingClientAction::chooseMethod{{PairingMethod::fromDevice}, remaining}));
    EXPECT_TRUE(x.client.choose(PairingMethod::atMac, x.now()).empty());
    x.runClient(x.client.choose(PairingMethod::fromDevice, x.now()));
    EXPECT_EQ(x.client.phase(), PairingClientMachine::Phase::done(OutcomeKind::canceled));
    EXPECT_EQ(x.host.phase(), PairingHostMachine::Phase::done(OutcomeKind::canceled));
    EXPECT_EQ(x.hostActions, (std::vector<PairingHostAction>{hostEnds(SessionEndReason::notApproved),
                                                             hostFinished(OutcomeKind::canceled)}));
  }
  // A device that starts anyway is told how long the lock lasts.
  {
    PairingExchange x(PairingPurpose::owner, limiter, clock);
    x.toClient(ControlMessage::pairingRequired{{1, PairingPurpose::owner, std::nullopt, std::nullopt}});
    x.runClient(x.client.choose(PairingMethod::atMac, x.now()));
    EXPECT_EQ(x.hostActions.front(), hostSends(status(PairState::locked, {}, {}, remaining)));
    EXPECT_EQ(x.client.phase(), PairingClientMachine::Phase::done(OutcomeKind::locked));
    EXPECT_EQ(x.host.phase(), PairingHostMachine::Phase::done(OutcomeKind::locked));
  }
  // Guests are not locked out.
  {
    PairingExchange x(PairingPurpose::guest, limiter, clock);
    x.open();
    EXPECT_EQ(x.host.phase(), PairingHostMachine::Phase::Kind::awaitingCode);
  }
}

TEST_F(PairingRoadsTest, BusyAndFull) {
  PairingExchange first = ownerAtPanel();
  ASSERT_TRUE(limiter.active);
  PairingExchange second(PairingPurpose::guest, limiter, clock);
  second.open();
  EXPECT_EQ(second.host.phase(), PairingHostMachine::Phase::done(OutcomeKind::busy));
  EXPECT_EQ(second.client.phase(), PairingClientMachine::Phase::done(OutcomeKind::busy));
  EXPECT_TRUE(limiter.active);  // the first still holds the slot
  first.runHost(first.host.deny(first.now(), limiter));

  // Owner pairing with a full list: the start counts, then the slot is free.
  const size_t starts = limiter.starts.size();
  PairingExchange full = ownerAtPanel(true);
  EXPECT_EQ(full.host.phase(), PairingHostMachine::Phase::done(OutcomeKind::full));
  EXPECT_EQ(full.client.phase(), PairingClientMachine::Phase::done(OutcomeKind::full));
  EXPECT_EQ(limiter.starts.size(), starts + 1);
  EXPECT_FALSE(limiter.active);

  // A guest with a full list goes on.
  PairingExchange guest(PairingPurpose::guest, limiter, clock, true);
  guest.open();
  EXPECT_EQ(guest.host.phase(), PairingHostMachine::Phase::Kind::awaitingCode);
}

TEST_F(PairingRoadsTest, DifferentContextsGiveDifferentCodes) {
  // A device that believes it talks to another Mac derives another code, so
  // the owner cannot approve it by typing what the device shows.
  PairingContext other = context(PairingPurpose::owner);
  other.macIdentity = appKey(0x34).publicKey();
  PairingExchange x(PairingPurpose::owner, limiter, clock, false, other);
  x.open();
  x.runClient(x.client.choose(PairingMethod::atMac, x.now()));
  ASSERT_TRUE(x.client.code());
  x.runHost(x.host.enterCode(*x.client.code(), x.now(), limiter));
  EXPECT_EQ(x.lastClient(), (PairingClientAction::showCode{*x.client.code(), status(PairState::mismatch, 2)}));
}

}  // namespace
}  // namespace halvern::admission
