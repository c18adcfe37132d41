/*
 * Follows a grant from approval to its end. approve() makes it, startAs() must use it within 60 s,
 * viewerEnded() makes it resumable for 120 s, and a passed limit, the owner, the screen or
 * endGrants() closes it for good. Limits are compared with the fixture's now, and tick() is what
 * turns a passed limit into an ended grant. The tests check the messages to the server, the log
 * record and the input fence, which is open during a guest session and closed after it. The last
 * tests cover the recent list, calls from several threads and the clock.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "agent/access/ContinuousDateClock.hpp"
#include "agent/access/tests/AccessManagerFixture.hpp"

namespace halvern::agent::access::testing {
namespace {

using Strings = std::vector<std::string>;
using Phase = AccessManager::Grant::Phase;

class AccessSessionsTest : public AccessManagerFixture {
 protected:
  // Connects as a guest, with an empty result when the manager turns the guest away. It asks for
  // control, which matches what approve() grants when no answer is given.
  std::optional<host_control::GuestInfo> startAs(const std::string& rid) {
    return manager->viewerStarted(SessionRole::guest(rid, TicketPermission::control));
  }
};

TEST_F(AccessSessionsTest, FirstConnectMustComeWithinSixtySeconds) {
  struct Case {
    double after;
    bool admitted;
  };
  // 59 s after approval is in time; 60 s is not.
  for (const auto& c : {Case{59, true}, Case{60, false}}) {
    SCOPED_TRACE(c.after);
    remake();
    now = kStart;
    approve("g1");
    now = kStart + c.after;
    EXPECT_EQ(startAs("g1").has_value(), c.admitted);
    if (c.admitted) {
      // approve() leaves no messages behind, so the start is the only one expected.
      EXPECT_EQ(link.take(), Strings{"started g1"});
      EXPECT_EQ(log->allEntries().back().started, now);
      EXPECT_FALSE(manager->state().pending);  // the connecting request is done
      EXPECT_TRUE(fence.isOpen());
      continue;
    }
    // Turning the late guest away sends nothing. The grant is ended by the tick that follows.
    EXPECT_TRUE(link.take().empty());
    manager->tick();
    // The server is told guest while the log keeps the finer reason notConnected, so the two must
    // not be compared directly.
    EXPECT_EQ(link.take(), Strings{"ended g1 guest"});
    const auto entry = log->allEntries().back();
    EXPECT_EQ(entry.endReason, AccessLogEntry::EndReason::notConnected);
    EXPECT_EQ(entry.ended, now);
    // The record is closed with an end time but no start time, which marks a grant that was never
    // used.
    EXPECT_FALSE(entry.started);
    // The request is shown as not connected for three more seconds.
    EXPECT_EQ(manager->state().pending->phase, PendingAccess::Phase::notConnected);
    now += 2.9;
    manager->tick();
    EXPECT_TRUE(manager->state().pending);
    now += 0.1;
    manager->tick();
    EXPECT_FALSE(manager->state().pending);
    // With the notice gone and the grant ended, no deadline is left to watch.
    EXPECT_FALSE(manager->needsTicking());
    EXPECT_FALSE(fence.isOpen());
  }
}

// Leaving does not end a grant; it opens a window of 120 s in which the same grant may start
// again. At 119 s the guest gets back in, at exactly 120 s no longer.
TEST_F(AccessSessionsTest, AGuestMayComeBackWithinTheResumeWindow) {
  struct Case {
    double away;
    bool resumed;
  };
  for (const auto& c : {Case{119, true}, Case{120, false}}) {
    SCOPED_TRACE(c.away);
    remake();
    now = kStart;
    startGuest("g1");
    now += 10;
    manager->viewerEnded();
    // Input stops as soon as the viewer leaves, not when the window closes.
    EXPECT_FALSE(fence.isOpen());
    EXPECT_EQ(manager->grant("g1")->phase, Phase::resumable);
    EXPECT_EQ(manager->grant("g1")->resumeUntil, now + 120);
    const Date endedAt = now;
    now += c.away;
    // In the first case the tick must leave the grant alone. In the second it ends the grant
    // before the guest tries to return.
    manager->tick();
    const auto back = startAs("g1");
    EXPECT_EQ(back.has_value(), c.resumed);
    if (c.resumed) {
      EXPECT_TRUE(link.take().empty());  // no second start message
      // The record keeps the first start, so one grant stays one entry however often the guest
      // comes back.
      EXPECT_EQ(log->allEntries().back().started, kStart);
      EXPECT_EQ(manager->grant("g1")->phase, Phase::active);
      EXPECT_TRUE(fence.isOpen());
    } else {
      EXPECT_EQ(link.take(), Strings{"ended g1 guest"});
      EXPECT_EQ(log->allEntries().back().endReason, AccessLogEntry::EndReason::guest);
      // The end is the moment the window ran out, not the moment the guest left: kStart + 10 + 120
      // gives kStart + 130.
      EXPECT_EQ(log->allEntries().back().ended, endedAt + c.away);
      EXPECT_FALSE(fence.isOpen());
    }
  }
}

TEST_F(AccessSessionsTest, SessionStartingReturnsWhatToShowOfTheGuest) {
  // An unknown grant gives no result at all. An owner session, further down, gives a result whose
  // guest part is empty, so callers have to check both levels.
  EXPECT_FALSE(manager->sessionStarting(SessionRole::guest("nope", TicketPermission::view)));
  approve("g1", AccessAnswer::allowView);
  const auto start = manager->sessionStarting(SessionRole::guest("g1", TicketPermission::view));
  ASSERT_TRUE(start && start->guest);
  EXPECT_EQ(start->guest->info.email, "g1@example.org");
  EXPECT_EQ(start->guest->info.permission, host_control::AccessPermission::view);
  EXPECT_EQ(start->guest->deviceName, "Laptop of g1");
  const auto owner = manager->sessionStarting(SessionRole::owner());
  ASSERT_TRUE(owner);
  EXPECT_FALSE(owner->guest);
}

// An owner session takes over whatever phase the guest's grant is in, and each phase must produce
// the same single message.
TEST_F(AccessSessionsTest, OwnerSessionEndsEveryLiveGuestGrant) {
  struct Case {
    const char* name;
    std::function<void(AccessSessionsTest&)> setUp;
  };
  const Case cases[] = {
      {"approved", [](auto& f) { f.approve("g1"); }},
      {"active", [](auto& f) { f.startGuest("g1"); }},
      {"resumable", [](auto& f) { f.startGuest("g1"); f.manager->viewerEnded(); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    remake();
    c.setUp(*this);
    link.take();
    manager->ownerSessionStarted("owner-acct", "me@example.org", ViewerKind::browser);
    EXPECT_FALSE(manager->sessionStarting(SessionRole::owner())->guest);
    EXPECT_EQ(link.take(), Strings{"ended g1 owner"});
    EXPECT_EQ(manager->grant("g1")->phase, Phase::ended);
    EXPECT_FALSE(fence.isOpen());
    // The callback that ends a guest session is not used for a takeover, not even in the row where
    // the guest is active.
    EXPECT_EQ(endGuestCalls, 0);
    // The owner's record is written and never published.
    const auto all = log->allEntries();
    // Guest entries carry no role, so a set role is what identifies the owner's record.
    const auto owner = std::find_if(all.begin(), all.end(), [](const auto& e) { return e.role.has_value(); });
    ASSERT_NE(owner, all.end());
    EXPECT_EQ(owner->account, "owner-acct");
    EXPECT_EQ(owner->started, now);
    for (const auto& e : manager->state().recent) EXPECT_FALSE(e.role);

    // Cleared so that the count below covers viewerEnded() alone.
    published.clear();
    manager->viewerEnded();  // no active guest grant: changes nothing, publishes
    EXPECT_EQ(published.size(), 1u);
    now += 5;
    manager->ownerSessionEnded();
    const auto ended = log->allEntries();
    // The owner's record is closed by ownerSessionEnded(), 5 s after it began. The earlier
    // viewerEnded() left it open.
    EXPECT_EQ(std::find_if(ended.begin(), ended.end(), [](const auto& e) { return e.role.has_value(); })->ended, now);
    manager->ownerSessionEnded();  // nothing started: nothing happens
    now = kStart;
  }
}

TEST_F(AccessSessionsTest, EndGrantsSendsOncePerGrantAndOnlyWhenSomethingIsLive) {
  // With nothing live, the call neither sends nor publishes.
  EXPECT_FALSE(manager->endGrants(AccessLogEntry::EndReason::mac));
  EXPECT_TRUE(link.take().empty());
  EXPECT_TRUE(published.empty());

  approve("g1");  // never started
  // The result says whether a running session was ended, not whether a grant was. This grant is
  // ended and reported, yet the answer is false because no guest had connected.
  EXPECT_FALSE(manager->endGrants(AccessLogEntry::EndReason::error));
  EXPECT_EQ(link.take(), Strings{"ended g1 error"});
  EXPECT_FALSE(log->allEntries().back().ended);  // never started: record stays open
  EXPECT_FALSE(manager->state().pending);         // the connecting request is gone

  approve("g2");
  EXPECT_FALSE(manager->endGrants(AccessLogEntry::EndReason::notConnected));
  // As with a missed first connect, the server hears guest and only the log says notConnected.
  EXPECT_EQ(link.take(), Strings{"ended g2 guest"});
  EXPECT_EQ(log->allEntries().back().endReason, AccessLogEntry::EndReason::notConnected);

  startGuest("g3");
  // Here a session was running, so the result is true and the fence closes at once.
  EXPECT_TRUE(manager->endGrants(AccessLogEntry::EndReason::locked));
  EXPECT_FALSE(fence.isOpen());
  manager->tick();
  EXPECT_EQ(link.take(), Strings{"ended g3 locked"});  // the tick finds nothing more
  EXPECT_FALSE(manager->needsTicking());
  EXPECT_FALSE(manager->state().guestGrantLive);
}

// What happens depends on how far the request has come: an own-device request gets an empty
// answer, a waiting guest request is declared unavailable, and an approved or running grant is
// ended as locked.
TEST_F(AccessSessionsTest, ScreenBecomingUnavailableClearsRequestsAndEndsTheGuest) {
  EXPECT_TRUE(manager->presentOwn("own", "me@example.org", std::nullopt, ViewerKind::app, true));
  manager->screenBecameUnavailable();
  ASSERT_EQ(ownAnswers.size(), 1u);
  EXPECT_FALSE(ownAnswers[0].second);

  manager->present(request("r1"), true, false);
  link.take();
  manager->screenBecameUnavailable();
  // auto stays 0 here, unlike a denial by the requests switch.
  EXPECT_EQ(link.take(), Strings{"decision r1 unavailable block=0 auto=0"});
  EXPECT_EQ(log->allEntries().back().decision, AccessLogEntry::Decision::unavailable);

  approve("r2");  // allowed, waiting for the guest: cleared without a decision
  manager->screenBecameUnavailable();
  EXPECT_EQ(link.take(), Strings{"ended r2 locked"});
  EXPECT_FALSE(manager->state().pending);
  // No guest had connected yet, so there is no session to end. The count rises below, where r3 is
  // running.
  EXPECT_EQ(endGuestCalls, 0);

  startGuest("r3");
  manager->screenBecameUnavailable();
  EXPECT_EQ(endGuestCalls, 1);
  EXPECT_FALSE(fence.isOpen());
}

TEST_F(AccessSessionsTest, TickExpiresUnansweredRequestsAndStaysQuietOtherwise) {
  manager->tick();
  // A tick that changes nothing publishes nothing, so it can run regularly without causing
  // updates.
  EXPECT_TRUE(published.empty());
  manager->present(request("r1"), true, false);
  published.clear();
  now += 59;
  manager->tick();
  EXPECT_TRUE(published.empty());
  EXPECT_TRUE(manager->needsTicking());
  now += 1;
  manager->tick();
  // The deadline is reached at exactly 60 s, and the expiry is published once.
  EXPECT_EQ(published.size(), 1u);
  EXPECT_FALSE(manager->state().pending);
  EXPECT_EQ(log->allEntries().back().decision, AccessLogEntry::Decision::expired);
  EXPECT_TRUE(link.take().empty());  // the server is not told

  EXPECT_TRUE(manager->presentOwn("own", "me@example.org", std::nullopt, ViewerKind::app, true));
  now += 60;
  manager->tick();
  ASSERT_EQ(ownAnswers.size(), 1u);
  // Running out of time gives the callback an empty answer, just as losing the screen does, and
  // not a deny.
  EXPECT_FALSE(ownAnswers[0].second);
  EXPECT_FALSE(manager->needsTicking());
}

// A ticket must match its grant in account, permission, kind and, if the grant has one, session
// id. It must also arrive while the grant can still be used.
TEST_F(AccessSessionsTest, AdmitsChecksTheTicketAgainstItsGrant) {
  auto r = request("g1");
  // Set before present(), because the grant takes its session id from the request.
  r.sid = "s1";
  manager->present(r, true, false);
  ASSERT_TRUE(manager->answer("g1", AccessAnswer::allowView));
  link.take();
  // admits() takes whole microseconds, while dates here are in seconds.
  const auto micros = [](Date d) { return static_cast<int64_t>(d * 1e6); };
  struct Case {
    const char* name;
    std::string grant;
    std::string account;
    std::optional<std::string> sid;
    TicketPermission permission;
    SessionKind kind;
    // Passed to admits() as the time to judge by. now stays at kStart for all rows, yet t + 59 is
    // admitted and t + 60 is not.
    Date at;
    bool admitted;
  };
  const Date t = kStart;
  const Case cases[] = {
      {"matching", "g1", "acct-g1", "s1", TicketPermission::view, SessionKind::app, t + 59, true},
      // Permission and kind must match the grant.
      {"control under view", "g1", "acct-g1", "s1", TicketPermission::control, SessionKind::app, t, false},
      {"browser under app", "g1", "acct-g1", "s1", TicketPermission::view, SessionKind::browser, t, false},
      // Usable only until 60 s after approval while never started.
      {"at 60 s", "g1", "acct-g1", "s1", TicketPermission::view, SessionKind::app, t + 60, false},
      // A grant bound to a session id wants exactly that one.
      {"no sid", "g1", "acct-g1", std::nullopt, TicketPermission::view, SessionKind::app, t, false},
      {"other sid", "g1", "acct-g1", "s2", TicketPermission::view, SessionKind::app, t, false},
      {"other account", "g1", "acct-x", "s1", TicketPermission::view, SessionKind::app, t, false},
      {"unknown grant", "g9", "acct-g1", "s1", TicketPermission::view, SessionKind::app, t, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(manager->admits(c.grant, c.account, c.sid, c.permission, c.kind, micros(c.at)), c.admitted);
  }
  // Checking a ticket sends nothing, whether it is admitted or refused.
  EXPECT_TRUE(link.take().empty());

  // A grant without a session id admits tickets with any session id or none.
  remake();
  approve("g2", AccessAnswer::allowControl);
  for (const auto& sid : {std::optional<std::string>("zz"), std::optional<std::string>()}) {
    // Both checks succeed on the same grant, so admitting a ticket does not use the grant up.
    EXPECT_TRUE(manager->admits("g2", "acct-g2", sid, TicketPermission::control, SessionKind::app, micros(t)));
  }

  // A grant whose session ended admits a returning ticket for 120 s.
  ASSERT_TRUE(startAs("g2"));
  now = t + 10;
  manager->viewerEnded();
  // The session ended at t + 10, so the window closes at t + 130: a ticket at t + 129 gets in and
  // one at t + 130 does not.
  EXPECT_TRUE(manager->admits("g2", "acct-g2", std::nullopt, TicketPermission::control, SessionKind::app,
                              micros(t + 129)));
  EXPECT_FALSE(manager->admits("g2", "acct-g2", std::nullopt, TicketPermission::control, SessionKind::app,
                               micros(t + 130)));
  // Ending the grant is final. The ticket at t + 11 below would still be inside the window, but
  // the window no longer counts.
  manager->endGrants(AccessLogEntry::EndReason::mac);
  EXPECT_FALSE(manager->admits("g2", "acct-g2", std::nullopt, TicketPermission::control, SessionKind::app,
                               micros(t + 11)));
}

TEST_F(AccessSessionsTest, AGrantWithAnEmptyAccountAdmitsNobody) {
  auto r = request("g1");
  // An empty account is not the same as a missing one: a request without an account is never
  // shown, while this one can be shown and allowed.
  r.account = "";
  manager->present(r, true, false);
  ASSERT_TRUE(manager->answer("g1", AccessAnswer::allowView));
  // Both accounts are empty and would compare equal, so a plain comparison would let this ticket
  // in. The empty account has to be refused in its own right.
  EXPECT_FALSE(manager->admits("g1", "", std::nullopt, TicketPermission::view, SessionKind::app,
                               static_cast<int64_t>(now * 1e6)));
}

TEST_F(AccessSessionsTest, RecentHoldsTheLastTenGuestEntriesNewestFirst) {
  for (int i = 1; i <= 25; ++i) {
    AccessLogEntry e;
    e.at = kStart + i;
    // The number serves as a label, so the order of the result can be read from the addresses.
    e.email = std::to_string(i);
    log->append(std::to_string(i), e, kStart + i);
    AccessLogEntry owner = e;
    owner.role = AccessLogEntry::Role::owner;
    // Each guest entry gets an owner entry with the same time. Taking the last ten before
    // filtering would leave about half of them, so owners must be left out first.
    log->append("owner-" + std::to_string(i), owner, kStart + i);
  }
  make(true);  // a new manager over a log that already holds entries
  const auto recent = manager->state().recent;
  ASSERT_EQ(recent.size(), 10u);
  // The newest comes first: index 0 holds 25 and index 9 holds 16.
  for (int i = 0; i < 10; ++i) EXPECT_EQ(recent[static_cast<size_t>(i)].email, std::to_string(25 - i));
}

// Ending a grant has to check and change its phase as one step. If two threads could both find it
// live, the server would get two end messages.
TEST_F(AccessSessionsTest, ConcurrentOperationsKeepEachGrantEndedOnce) {
  approve("g1");
  ASSERT_TRUE(startAs("g1"));
  // Makes the grant resumable, so that both tick() and endGrants() have a reason to end it.
  manager->viewerEnded();
  link.take();
  // Changed before the threads exist and left alone while they run, so they all see the same time.
  now += 500;  // every limit has passed
  std::atomic<bool> go{false};
  std::vector<std::thread> threads;
  for (int i = 0; i < 4; ++i) {
    threads.emplace_back([&, i] {
      // Holds every thread until all have been created, which makes their first calls more likely
      // to collide.
      while (!go.load()) {
      }
      for (int k = 0; k < 50; ++k) {
        // Two threads tick and two end grants, 50 rounds each, so 200 calls compete to end one
        // grant.
        if (i % 2 == 0) {
          manager->tick();
        } else {
          (void)manager->endGrants(AccessLogEntry::EndReason::mac);
        }
        (void)manager->admits("g1", "acct-g1", std::nullopt, TicketPermission::control, SessionKind::app, 0);
        (void)manager->state();
      }
    });
  }
  go = true;
  for (auto& t : threads) t.join();
  const auto calls = link.take();
  ASSERT_EQ(calls.size(), 1u);
  // Which reason is sent depends on the thread that got there first; both are right.
  EXPECT_TRUE(calls[0] == "ended g1 guest" || calls[0] == "ended g1 mac");
}

TEST(ContinuousDateClockTest, CountsSleepAndIgnoresWallClockChanges) {
  base::FixedClock continuous(5'000'000);
  // The reading at construction is the zero point: the 5 s already on the continuous clock are not
  // added. The later advance is seen through the same object, so that clock must outlive this one.
  const ContinuousDateClock clock(1'750'000'000, continuous);
  EXPECT_EQ(clock.now(), 1'750'000'000);
  continuous.advance(90'000'000);  // 90 s, part of it asleep
  // 90,000,000 microseconds are 90 s on top of the starting date.
  EXPECT_EQ(clock.now(), 1'750'000'090);
}

}  // namespace
}  // namespace halvern::agent::access::testing
