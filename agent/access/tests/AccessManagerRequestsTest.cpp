/*
 * Runs access requests through the manager and checks what leaves it: the messages recorded by
 * link, the newest log entry and the published state. A request enters through present(),
 * presentOwn() or handle() and leaves by an answer, a cancel, the requests switch or a reset; an
 * allowed one becomes a grant, which startGuest() carries on into a running session. link.take()
 * returns the recorded messages and empties the record, so tests call it once to drop setup
 * traffic and again to see what a step sent. Time stands still unless a test moves now, and
 * remake() gives a table row a fresh manager and an empty log.
 */
#include <gtest/gtest.h>

#include <functional>

#include "agent/access/tests/AccessManagerFixture.hpp"

namespace halvern::agent::access::testing {
namespace {

using Strings = std::vector<std::string>;

class AccessRequestsTest : public AccessManagerFixture {};

// The rows fall into three outcomes: shown, refused with a message and a log entry, or dropped in
// silence. A refusal by the requests switch is a deny with auto=1, while the other refusals are
// unavailable with auto=0.
TEST_F(AccessRequestsTest, PresentDecidesEachRequestByTheFirstRuleThatMatches) {
  struct Case {
    const char* name;
    // May be empty, in which case the row starts from an untouched manager.
    std::function<void(AccessManagerFixture&)> before;  // runs on a fresh manager
    std::function<AccessRequest(AccessManagerFixture&)> make;
    // canShow and busy go straight to present(). Showing a request needs the first true and the
    // second false; either one the other way round makes it unavailable.
    bool canShow = true;
    bool busy = false;
    Strings calls;                            // link calls of present() itself
    // Empty means the log holds no entry at all, not just none from present(). In the row with an
    // existing grant, the control entry comes from the approval in the setup.
    std::optional<AccessLogEntry::Decision> logged;  // newest log entry afterwards
    // True when r1 is the pending request afterwards, even if the setup put it there. In the row
    // where r0 is already shown it stays false, because r0 keeps the place.
    bool shown = false;
  };
  const auto plain = [](AccessManagerFixture& f) { return f.request("r1"); };
  // The expiry row sets the deadline exactly to now, so a request with no time left already counts
  // as expired.
  const Case cases[] = {
      {"shown", {}, plain, true, false, {}, std::nullopt, true},
      // Refused without showing: requests off, then the unavailable rules.
      {"requests off", [](auto& f) { f.manager->setRequestsAllowed(false); }, plain, true, false,
       {"decision r1 deny block=0 auto=1"}, AccessLogEntry::Decision::deny},
      {"no account", {}, [](auto& f) { auto r = f.request("r1"); r.account.reset(); return r; }, true, false,
       {"decision r1 unavailable block=0 auto=0"}, AccessLogEntry::Decision::unavailable},
      {"another shown", [](auto& f) { f.manager->present(f.request("r0"), true, false); }, plain, true, false,
       {"decision r1 unavailable block=0 auto=0"}, AccessLogEntry::Decision::unavailable},
      {"guest grant live", [](auto& f) { f.approve("r0"); }, plain, true, false,
       {"decision r1 unavailable block=0 auto=0"}, AccessLogEntry::Decision::unavailable},
      {"no menu-bar client", {}, plain, false, false, {"decision r1 unavailable block=0 auto=0"},
       AccessLogEntry::Decision::unavailable},
      {"viewer connected", {}, plain, true, true, {"decision r1 unavailable block=0 auto=0"},
       AccessLogEntry::Decision::unavailable},
      // Silently ignored: no message, no entry.
      {"already expired", {}, [](auto& f) { auto r = f.request("r1"); r.expiresMicros = microsOfDate(f.now); return r; }, true, false, {},
       std::nullopt},
      {"withdrawn before it came",
       [](auto& f) { f.manager->handle(AccessEvent{AccessEvent::Cancel{"r1", AccessCancelReason::canceled}}); },
       plain, true, false, {}, std::nullopt},
      {"already granted", [](auto& f) { f.approve("r1"); }, plain, true, false, {}, AccessLogEntry::Decision::control,
       true},  // still shown as connecting
      {"already shown", [](auto& f) { f.manager->present(f.request("r1"), true, false); }, plain, true, false, {},
       std::nullopt, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    remake();
    if (c.before) c.before(*this);
    // Drops whatever the setup sent, so the comparison below sees messages from present() alone.
    link.take();
    manager->present(c.make(*this), c.canShow, c.busy);
    EXPECT_EQ(link.take(), c.calls);
    const auto newest = newestEntry();
    EXPECT_EQ(newest ? std::optional(newest->decision) : std::nullopt, c.logged);
    const auto pending = manager->state().pending;
    EXPECT_EQ(pending && pending->id == "r1", c.shown);
  }
}

TEST_F(AccessRequestsTest, ShownRequestCarriesTheRequestAndTheEarlierDeadline) {
  auto r = request("r1");
  // The deadline is the earlier of the request's own expiry and 60 s from now: min(now + 30, now +
  // 60) gives now + 30 here, and the later case with now + 600 gives now + 60.
  r.expiresMicros = microsOfDate(now + 30);  // earlier than the 60 s answer time
  r.kind = SessionKind::browser;
  r.deviceInfo = std::map<std::string, std::string>{{"kind", "browser"}, {"platform", "mac"}, {"browser", "firefox"}};
  r.emailIntl = true;
  manager->present(r, true, false);
  ASSERT_EQ(published.size(), 1u);
  // p refers into the last published state, so it has to be read before the calls below publish
  // again and may move what it refers to.
  const auto& p = *published.back().pending;
  EXPECT_EQ(p.id, "r1");
  EXPECT_EQ(p.deviceName, "Laptop of r1");
  EXPECT_EQ(p.kind, ViewerKind::browser);
  EXPECT_EQ(p.expiresAt, now + 30);
  EXPECT_EQ(p.phase, PendingAccess::Phase::waiting);
  ASSERT_TRUE(p.deviceInfo);
  EXPECT_EQ(p.deviceInfo->platform, host_control::DeviceInfo::Platform::mac);
  // Nothing has been logged yet, so there is no earlier session by which the guest could be known.
  EXPECT_EQ(p.knownBefore, false);
  EXPECT_EQ(p.emailIntl, true);
  EXPECT_FALSE(p.ownDevice);

  r.rid = "r2";
  r.expiresMicros = microsOfDate(now + 600);
  // An unknown device kind costs the request its device info but does not stop it from being
  // shown.
  r.deviceInfo = std::map<std::string, std::string>{{"kind", "toaster"}};
  // r1 has to leave first: while one request is shown, another is refused as unavailable and the
  // checks below would read the wrong one.
  manager->answer("r1", AccessAnswer::deny);
  manager->present(r, true, false);
  EXPECT_EQ(manager->state().pending->expiresAt, now + 60);
  EXPECT_FALSE(manager->state().pending->deviceInfo);
}

TEST_F(AccessRequestsTest, SeventeenthWithdrawnIdentifierPushesOutTheOldest) {
  // The manager remembers 16 withdrawn identifiers. The loop adds w0 to w16, so the arrival of w16
  // drops w0 and leaves w1 as the oldest.
  for (int i = 0; i < 17; ++i) {
    manager->handle(AccessEvent{AccessEvent::Cancel{"w" + std::to_string(i), AccessCancelReason::canceled}});
  }
  manager->present(request("w0"), true, false);  // pushed out: treated normally
  EXPECT_EQ(manager->state().pending->id, "w0");
  // Clears the shown request, so that the next one can fail to appear only because it was
  // withdrawn.
  manager->answer("w0", AccessAnswer::deny);
  manager->present(request("w1"), true, false);  // still remembered: dropped and forgotten
  EXPECT_FALSE(manager->state().pending);
  manager->present(request("w1"), true, false);
  EXPECT_EQ(manager->state().pending->id, "w1");
}

// Each answer must agree in three places: the message to the server, the log entry and the grant.
// Blocking is still a deny in the message, told apart by block=1, while the log has a decision of
// its own for it.
TEST_F(AccessRequestsTest, AnswersMakeGrantsDecisionsAndEntries) {
  struct Case {
    const char* name;
    AccessAnswer answer;
    std::string call;
    AccessLogEntry::Decision logged;
    // Empty for both refusals, which must leave no grant behind.
    std::optional<TicketPermission> granted;
  };
  const Case cases[] = {
      {"allow control", AccessAnswer::allowControl, "decision r1 control block=0 auto=0",
       AccessLogEntry::Decision::control, TicketPermission::control},
      {"allow view", AccessAnswer::allowView, "decision r1 view block=0 auto=0", AccessLogEntry::Decision::view,
       TicketPermission::view},
      {"deny", AccessAnswer::deny, "decision r1 deny block=0 auto=0", AccessLogEntry::Decision::deny, std::nullopt},
      {"deny and block", AccessAnswer::denyAndBlock, "decision r1 deny block=1 auto=0",
       AccessLogEntry::Decision::blocked, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    remake();
    manager->present(request("r1"), true, false);
    link.take();
    published.clear();
    // Separates the time of the answer from the time of the request. The entry and the grant must
    // carry kStart + 10, and the connecting deadline becomes kStart + 70, a new 60 s counted from
    // the answer rather than the rest of the old one.
    now += 10;
    ASSERT_TRUE(manager->answer("r1", c.answer));
    EXPECT_EQ(link.take(), Strings{c.call});
    EXPECT_EQ(newestEntry()->decision, c.logged);
    EXPECT_EQ(newestEntry()->at, now);
    // The list was cleared after present(), so both publications belong to the answer.
    EXPECT_EQ(published.size(), 2u);
    const auto grant = manager->grant("r1");
    EXPECT_EQ(grant ? std::optional(grant->permission) : std::nullopt, c.granted);
    const auto pending = manager->state().pending;
    if (c.granted) {
      EXPECT_EQ(grant->account, "acct-r1");
      EXPECT_EQ(grant->approvedAt, now);
      EXPECT_EQ(grant->phase, AccessManager::Grant::Phase::approved);
      ASSERT_TRUE(pending);
      EXPECT_EQ(pending->phase, PendingAccess::Phase::connecting);
      EXPECT_EQ(pending->expiresAt, now + 60);
      // A second answer finds nothing waiting.
      EXPECT_FALSE(manager->answer("r1", AccessAnswer::deny));
    } else {
      EXPECT_FALSE(pending);
    }
    // Blocking does not touch the local list, not even in the row that sends block=1. The list is
    // filled from the server's BlockList event.
    EXPECT_TRUE(manager->state().blocked.empty());
    now = kStart;
  }
}

TEST_F(AccessRequestsTest, AnswerAfterTheDeadlineIsRefusedBeforeTheTick) {
  manager->present(request("r1"), true, false);
  // The boundary: the answer must come strictly before the deadline.
  now = kStart + 60;
  // The request came at kStart with 60 s to answer, so its deadline is exactly this moment and the
  // answer is late even though no tick has run.
  EXPECT_FALSE(manager->answer("r1", AccessAnswer::allowControl));
  // A late answer changes nothing. The request stays visible until tick() expires it.
  EXPECT_TRUE(manager->state().pending);
  EXPECT_FALSE(manager->answer("other", AccessAnswer::allowControl));
}

// An own-device request shares the single pending place with guest requests, but its outcome goes
// to the callback recorded in ownAnswers, with no server message and no log entry.
TEST_F(AccessRequestsTest, OwnDeviceRequestsGoToTheirCallback) {
  EXPECT_TRUE(manager->presentOwn("own1", "me@example.org", std::nullopt, ViewerKind::app, true));
  const auto p = *manager->state().pending;
  EXPECT_EQ(p.ownDevice, true);
  // Own devices count as known without any log entry to prove it; the log is still empty at the
  // end of this part.
  EXPECT_EQ(p.knownBefore, true);
  EXPECT_EQ(p.deviceName, "");
  EXPECT_EQ(p.expiresAt, now + 60);
  // Refused because own1 still holds the pending place.
  EXPECT_FALSE(manager->presentOwn("own2", "me@example.org", std::nullopt, ViewerKind::app, true));
  // A server cancel never touches an own-device request.
  manager->handle(AccessEvent{AccessEvent::Cancel{"own1", AccessCancelReason::canceled}});
  EXPECT_TRUE(manager->state().pending);
  EXPECT_TRUE(manager->answer("own1", AccessAnswer::denyAndBlock));
  ASSERT_EQ(ownAnswers.size(), 1u);
  // There is no account to block for an own device, so deny and block reaches the callback as a
  // plain deny.
  EXPECT_EQ(ownAnswers[0].second, AccessAnswer::deny);
  EXPECT_FALSE(manager->state().pending);
  EXPECT_TRUE(link.take().empty());
  EXPECT_TRUE(log->allEntries().empty());

  // The last argument says whether the request can be shown. Refusing own3 leaves no trace, so the
  // same identifier is accepted right afterwards.
  EXPECT_FALSE(manager->presentOwn("own3", "me@example.org", std::nullopt, ViewerKind::app, false));
  EXPECT_TRUE(manager->presentOwn("own3", "me@example.org", std::nullopt, ViewerKind::app, true));
  manager->withdrawOwn("own3");
  EXPECT_FALSE(manager->state().pending);
  // Withdrawing clears the request without calling back: the count still stands at the one answer
  // given for own1.
  EXPECT_EQ(ownAnswers.size(), 1u);
}

// A guest is known when the log holds an allowed guest session that really started under the same
// address. Each row after the first breaks one of these conditions or overrides the lookup.
TEST_F(AccessRequestsTest, KnownBeforeLooksForAnEarlierStartedGuestSession) {
  struct Case {
    const char* name;
    AccessLogEntry entry;
    bool emailVerified = true;
    // When true it wins over the log: the guest counts as new although a matching entry exists.
    std::optional<bool> firstRequest;
    bool known;
  };
  // The matching entry. The variants below copy it and change one field each, so a failing row
  // points at a single condition.
  AccessLogEntry started;
  started.at = kStart - 100;
  started.email = "Guest@Example.ORG";
  started.decision = AccessLogEntry::Decision::view;
  started.started = kStart - 90;
  AccessLogEntry owner = started;
  owner.role = AccessLogEntry::Role::owner;
  AccessLogEntry neverStarted = started;
  neverStarted.started.reset();
  AccessLogEntry denied = started;
  // The start time stays set here, so it is the decision alone that rules this entry out.
  denied.decision = AccessLogEntry::Decision::deny;
  const Case cases[] = {
      {"same address in other case", started, true, std::nullopt, true},
      {"unverified address", started, false, std::nullopt, false},
      {"marked as first request", started, true, true, false},
      {"owner record", owner, true, std::nullopt, false},
      {"never started", neverStarted, true, std::nullopt, false},
      {"denied", denied, true, std::nullopt, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    remake();
    // The entry is added after the manager was made, so present() has to consult the log as it
    // stands at that moment.
    log->append("old", c.entry, now);
    auto r = request("r1");
    r.email = "guest@example.org";
    r.emailVerified = c.emailVerified;
    r.firstRequest = c.firstRequest;
    manager->present(r, true, false);
    EXPECT_EQ(manager->state().pending->knownBefore, c.known);
  }
}

TEST_F(AccessRequestsTest, ServerEventsSetCodeBlockListAndCancelShownRequests) {
  manager->handle(AccessEvent{AccessEvent::Code{"123-456"}});
  manager->handle(AccessEvent{AccessEvent::BlockList{{{"a1", "a@example.org", microsOfDate(kStart - 5)}}}});
  manager->handle(AccessEvent{AccessEvent::Error{"bad"}});
  // Three events but two publications: the error changes no visible state and publishes nothing.
  EXPECT_EQ(published.size(), 2u);
  EXPECT_EQ(manager->state().code, "123-456");
  ASSERT_EQ(manager->state().blocked.size(), 1u);
  EXPECT_EQ(manager->state().blocked[0].account, "a1");

  // A request through handle() is never shown.
  manager->handle(AccessEvent{AccessEvent::Request{request("h1")}});
  // A request arriving this way has no word on whether it can be shown, so it is answered as
  // unavailable instead of being left waiting.
  EXPECT_EQ(link.take(), Strings{"decision h1 unavailable block=0 auto=0"});

  struct Case {
    AccessCancelReason reason;
    AccessLogEntry::Decision logged;
  };
  // For a request nobody has answered, ended is logged as expired, since there was no session to
  // end.
  for (const auto& c : {Case{AccessCancelReason::canceled, AccessLogEntry::Decision::canceled},
                        Case{AccessCancelReason::expired, AccessLogEntry::Decision::expired},
                        Case{AccessCancelReason::ended, AccessLogEntry::Decision::expired}}) {
    SCOPED_TRACE(static_cast<int>(c.reason));
    // Every round uses the same identifier. A cancel that hits the shown request is not remembered
    // as a withdrawal; otherwise the second round would drop c1 and log nothing new.
    manager->present(request("c1"), true, false);
    manager->handle(AccessEvent{AccessEvent::Cancel{"c1", c.reason}});
    EXPECT_FALSE(manager->state().pending);
    EXPECT_EQ(newestEntry()->decision, c.logged);
    EXPECT_TRUE(link.take().empty());  // nothing goes back to the server
  }
}

TEST_F(AccessRequestsTest, CancelOfAnActiveGrantEndsTheSessionAndStopsInput) {
  startGuest("g1");
  EXPECT_TRUE(fence.isOpen());
  manager->handle(AccessEvent{AccessEvent::Cancel{"g1", AccessCancelReason::ended}});
  // An ended grant can still be looked up; its phase, not its absence, says that it is over.
  EXPECT_EQ(manager->grant("g1")->phase, AccessManager::Grant::Phase::ended);
  EXPECT_EQ(endGuestCalls, 1);
  EXPECT_FALSE(fence.isOpen());
  // The end came from the server, so it is not reported back.
  EXPECT_TRUE(link.take().empty());
  EXPECT_EQ(newestEntry()->endReason, AccessLogEntry::EndReason::guest);
  EXPECT_FALSE(manager->state().guestGrantLive);
}

TEST_F(AccessRequestsTest, SwitchingRequestsOffDeniesTheWaitingOneAndEndsTheGuest) {
  startGuest("g1");
  manager->setRequestsAllowed(false);
  // startGuest() leaves no messages behind, so the one seen here comes from the switch.
  EXPECT_EQ(link.take(), Strings{"ended g1 paused"});
  // A guest whose grant was paused loses its session and its input.
  EXPECT_EQ(endGuestCalls, 1);
  EXPECT_FALSE(fence.isOpen());
  EXPECT_FALSE(manager->state().requestsAllowed);

  // Requests must be on again for r2 to be shown and waiting. Otherwise present() would send the
  // denial itself and the switch would have nothing to deny.
  manager->setRequestsAllowed(true);
  manager->present(request("r2"), true, false);
  manager->setRequestsAllowed(false);
  EXPECT_EQ(link.take(), Strings{"decision r2 deny block=0 auto=1"});
  EXPECT_EQ(newestEntry()->decision, AccessLogEntry::Decision::deny);
  // Denied again the same way: no grant exists for it.
  manager->present(request("r2"), true, false);
  EXPECT_EQ(link.take(), Strings{"decision r2 deny block=0 auto=1"});
}

TEST_F(AccessRequestsTest, BlockingReportingAndUnblockingTheLastGuest) {
  // Both calls need a guest to act on and report false when there has been none.
  EXPECT_FALSE(manager->blockLastGuest());
  EXPECT_FALSE(manager->reportLastGuest("scam"));
  manager->handle(AccessEvent{AccessEvent::BlockList{{{"a1", "a@example.org", microsOfDate(kStart)}}}});
  manager->unblock("nobody");
  manager->unblock("a1");
  manager->rotateCode();
  // The unknown account sends nothing, because unblock() acts on accounts in the current block
  // list.
  EXPECT_EQ(link.take(), (Strings{"unblock a1", "rotate"}));

  startGuest("g1");
  EXPECT_TRUE(manager->reportLastGuest("scam"));
  // A guest can be reported once. The second call returns false and, as the list below shows,
  // sends no message.
  EXPECT_FALSE(manager->reportLastGuest("scam"));
  EXPECT_TRUE(manager->blockLastGuest());
  // Blocking first ends the live grant, with mac as the reason, and then blocks the account behind
  // it.
  EXPECT_EQ(link.take(), (Strings{"report g1 scam", "ended g1 mac", "block acct-g1"}));
  EXPECT_EQ(endGuestCalls, 1);
  EXPECT_FALSE(fence.isOpen());

  // Another guest may be reported again.
  startGuest("g2");
  EXPECT_TRUE(manager->reportLastGuest("scam"));
}

TEST_F(AccessRequestsTest, ResetDropsEverythingShownWithoutTellingTheServer) {
  manager->handle(AccessEvent{AccessEvent::Code{"123"}});
  manager->present(request("r1"), true, false);
  link.take();
  manager->reset();
  // The waiting request vanishes without a decision, and the log stays empty too.
  EXPECT_TRUE(link.take().empty());
  EXPECT_FALSE(manager->state().pending);
  EXPECT_FALSE(manager->state().code);
  EXPECT_TRUE(log->allEntries().empty());

  startGuest("g1");
  // An own-device request is accepted while a guest grant is live, unlike a guest request, which
  // would be unavailable. This lets one reset() meet both.
  EXPECT_TRUE(manager->presentOwn("own", "me@example.org", std::nullopt, ViewerKind::app, true));
  manager->reset();
  ASSERT_EQ(ownAnswers.size(), 1u);
  // The empty answer tells the callback that the request went away undecided, which is different
  // from a deny.
  EXPECT_EQ(ownAnswers[0], std::make_pair(std::string("own"), std::optional<AccessAnswer>()));
  // A live grant is the exception to the silence: its end is still reported, with the same reason
  // as when requests are switched off.
  EXPECT_EQ(link.take(), Strings{"ended g1 paused"});
  EXPECT_EQ(endGuestCalls, 1);
  EXPECT_FALSE(fence.isOpen());
}

}  // namespace
}  // namespace halvern::agent::access::testing
