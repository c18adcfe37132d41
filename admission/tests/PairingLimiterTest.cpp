/*
 * Checks when a pairing attempt may start, using clock values passed in by hand, so no test has to
 * wait. An attempt goes through admit(), which takes the one active slot and records a start, and
 * then finish(), which frees the slot and may record a failure or set a lock. The tests read that
 * shared state directly, and some write it to reach a single rule. Clock values are in
 * microseconds, while the timing values and remaining times are in seconds.
 */
#include "admission/PairingLimiter.hpp"

#include <gtest/gtest.h>

#include <limits>

namespace halvern::admission {
namespace {

using viewer_protocol::PairingPurpose;
using Admission = PairingLimiter::Admission;

constexpr uint64_t kSecond = 1'000'000;
constexpr uint64_t kT0 = 1'000'000 * kSecond;  // an arbitrary uptime

// Other tests here spell out numbers that follow from these defaults, such as the waits built on
// 3600 s, so a changed default has to be carried over to them.
TEST(PairingLimiterTest, StandardTiming) {
  const PairingTiming t;
  EXPECT_EQ(t, PairingTiming::standard);
  EXPECT_EQ(t.choose, 120);
  EXPECT_EQ(t.reveal, 10);
  EXPECT_EQ(t.code, 120);
  EXPECT_EQ(t.tries, 3);
  EXPECT_EQ(t.ackAfterApproved, 10);
  EXPECT_EQ(t.startsPerHour, 10);
  EXPECT_EQ(t.failuresBeforeLock, 3);
  EXPECT_EQ(t.failureWindow, 3600);
  EXPECT_EQ(t.lockout, 3600);
}

TEST(PairingLimiterTest, TenStartsAnHour) {
  PairingLimiter limiter;
  for (uint64_t i = 0; i < 10; ++i) {
    // Every start is finished before the next admit(), or the second pass would get busy instead
    // of open. Approval frees the slot but does not give the start back.
    ASSERT_EQ(limiter.admit(PairingPurpose::guest, kT0 + i * 60 * kSecond), Admission::open());
    limiter.finish(PairingOutcome::Kind::approved, PairingPurpose::guest, kT0 + i * 60 * kSecond);
  }
  struct Case {
    const char* name;
    uint64_t now;
    Admission expected;
  };
  // The tenth start was at kT0 + 540 s. At 541 s the wait is 3600 - 541 = 3059 s. One microsecond
  // past 3599 s leaves 0.999999 s, which is reported as 1 rather than as 0.
  const Case cases[] = {
      // The oldest start (kT0) is an hour old at kT0 + 3600 s.
      {"just after the tenth", kT0 + 541 * kSecond, Admission::locked(3059)},
      {"a fraction short rounds up", kT0 + 3599 * kSecond + 1, Admission::locked(1)},
      {"exactly an hour after the oldest", kT0 + 3600 * kSecond, Admission::open()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // An open answer changes the limiter, so each row works on its own copy with the same ten
    // starts. The rows ask as an owner after ten guest starts, because both purposes draw on one
    // allowance.
    PairingLimiter copy = limiter;
    EXPECT_EQ(copy.admit(PairingPurpose::owner, c.now), c.expected);
    EXPECT_EQ(copy.active, c.expected == Admission::open());
  }
}

TEST(PairingLimiterTest, LockoutSaturatesInsteadOfWrappingToUnlocked) {
  struct Case {
    const char* name;
    double lockout;
    uint64_t now;
  };
  constexpr uint64_t kMax = std::numeric_limits<uint64_t>::max();
  // In both rows the end of the lock does not fit in 64 bits. In the second, 10 s are left on the
  // clock and 3600 s are added; a wrapped sum would be about 3590 s, far before now, and would
  // read as a lock long over.
  const Case cases[] = {
      {"lockout beyond the clock's range", 1e30, kT0},
      {"standard lockout near the end of the clock", 3600, kMax - 10 * kSecond},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    PairingTiming timing;
    timing.failuresBeforeLock = 1;
    timing.lockout = c.lockout;
    PairingLimiter limiter(timing);
    ASSERT_EQ(limiter.admit(PairingPurpose::owner, c.now), Admission::open());
    limiter.finish(PairingOutcome::Kind::failed, PairingPurpose::owner, c.now);
    EXPECT_EQ(limiter.lockedUntil, kMax);
    EXPECT_TRUE(limiter.lockRemaining(c.now).has_value());
    EXPECT_EQ(limiter.admit(PairingPurpose::owner, c.now + 1).kind(), Admission::Kind::locked);
  }
}

TEST(PairingLimiterTest, AnActivePairingMakesEveryRequestBusy) {
  PairingLimiter limiter;
  limiter.lockedUntil = kT0 + 3600 * kSecond;
  ASSERT_EQ(limiter.admit(PairingPurpose::guest, kT0), Admission::open());
  // The owner lock is set as well, yet the answer is busy and not locked: the active slot is
  // looked at first. Refused requests record no start, so the count stays at 1.
  EXPECT_EQ(limiter.admit(PairingPurpose::owner, kT0), Admission::busy());
  EXPECT_EQ(limiter.admit(PairingPurpose::guest, kT0), Admission::busy());
  EXPECT_EQ(limiter.starts.size(), 1u);
}

TEST(PairingLimiterTest, ThreeFailedOwnerPairingsLockOwnerPairingForAnHour) {
  PairingLimiter limiter;
  for (uint64_t i = 0; i < 3; ++i) {
    const uint64_t t = kT0 + i * 600 * kSecond;
    ASSERT_EQ(limiter.admit(PairingPurpose::owner, t), Admission::open());
    limiter.finish(PairingOutcome::Kind::failed, PairingPurpose::owner, t);
  }
  const uint64_t third = kT0 + 1200 * kSecond;
  // The lock runs from the third failure, not from the first. Setting it also empties the failure
  // list, so those three do not count again later.
  EXPECT_EQ(limiter.lockedUntil, third + 3600 * kSecond);
  EXPECT_TRUE(limiter.failures.empty());
  EXPECT_FALSE(limiter.active);
  EXPECT_EQ(limiter.admit(PairingPurpose::owner, third), Admission::locked(3600));
  EXPECT_EQ(limiter.admit(PairingPurpose::guest, third), Admission::open());

  struct Case {
    const char* name;
    uint64_t now;
    std::optional<int64_t> remaining;
  };
  // The end itself is already unlocked. Before it, part of a second counts as a whole one, so 0.2
  // s gives 1.
  const Case cases[] = {
      {"at the end", third + 3600 * kSecond, std::nullopt},
      {"after the end", third + 3601 * kSecond, std::nullopt},
      {"0.2 s before", third + 3600 * kSecond - 200'000, 1},
      {"a second before", third + 3599 * kSecond, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(limiter.lockRemaining(c.now), c.remaining);
  }
}

TEST(PairingLimiterTest, FailuresAgeOutAndOnlyFailedOwnerPairingsCount) {
  struct Case {
    const char* name;
    std::vector<std::pair<PairingOutcome, PairingPurpose>> outcomes;
    uint64_t spacing;
    bool locked;
  };
  // With 61 minutes between them, no failure is still inside the 3600 s window when the next
  // arrives. At 1799 s apart the third comes 3598 s after the first, so all three count.
  const Case cases[] = {
      {"61 minutes apart", {{PairingOutcome::Kind::failed, PairingPurpose::owner},
                            {PairingOutcome::Kind::failed, PairingPurpose::owner},
                            {PairingOutcome::Kind::failed, PairingPurpose::owner}},
       61 * 60 * kSecond, false},
      {"guest failures", {{PairingOutcome::Kind::failed, PairingPurpose::guest},
                          {PairingOutcome::Kind::failed, PairingPurpose::guest},
                          {PairingOutcome::Kind::failed, PairingPurpose::guest}},
       kSecond, false},
      {"other outcomes", {{PairingOutcome::Kind::denied, PairingPurpose::owner},
                          {PairingOutcome::Kind::expired, PairingPurpose::owner},
                          {PairingOutcome::ended(viewer_protocol::SessionEndReason::error), PairingPurpose::owner}},
       kSecond, false},
      {"within the hour", {{PairingOutcome::Kind::failed, PairingPurpose::owner},
                           {PairingOutcome::Kind::failed, PairingPurpose::owner},
                           {PairingOutcome::Kind::failed, PairingPurpose::owner}},
       1799 * kSecond, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    PairingLimiter limiter;
    uint64_t t = kT0;
    for (const auto& [outcome, purpose] : c.outcomes) {
      // Set by hand in place of admit(), to show that finish() frees the slot for every outcome in
      // the table.
      limiter.active = true;
      limiter.finish(outcome, purpose, t);
      EXPECT_FALSE(limiter.active);
      t += c.spacing;
    }
    EXPECT_EQ(limiter.lockedUntil.has_value(), c.locked);
  }
  // Two failures 61 minutes apart, then a third: the first has aged out.
  PairingLimiter limiter;
  limiter.finish(PairingOutcome::Kind::failed, PairingPurpose::owner, kT0);
  limiter.finish(PairingOutcome::Kind::failed, PairingPurpose::owner, kT0 + 61 * 60 * kSecond);
  // At this point the first failure is 62 minutes old and the second one minute old, so two
  // remain, one short of a lock.
  limiter.finish(PairingOutcome::Kind::failed, PairingPurpose::owner, kT0 + 62 * 60 * kSecond);
  EXPECT_FALSE(limiter.lockedUntil);
  EXPECT_EQ(limiter.failures.size(), 2u);
}

}  // namespace
}  // namespace halvern::admission
