/*
 * Checks how ServerLink turns local state into outgoing messages, how it handles inbound ones, and
 * what it repeats after a reconnect. The first fixture does not start the link; a send override
 * collects the messages, so a test can call a setter and look at the list. Stored values are sent
 * only when they differ from the last ones, browser access excepted. The replay fixture runs
 * against the server double to show that state set while down arrives in a fixed order after a
 * connect. The last test covers how session and screen become the locked flag.
 */
#include "HalvernHost/server/ServerLink.hpp"

#include <utility>

#include <boost/asio/io_context.hpp>

#include <gtest/gtest.h>

#include "HalvernHost/server/tests/ServerLinkDoubleTest.hpp"

namespace halvern::halvern_host::server {
namespace {

using Ordered = nlohmann::ordered_json;
using testing::State;

// The setters and the dispatcher with every outbound message caught.
class ServerLinkStateTest : public ::testing::Test {
 protected:
  // The link is not run, so the address is not contacted and the override stands in for the
  // socket. Without it the messages would be dropped for want of a connection.
  void SetUp() override {
    ServerLink::Config config;
    config.logSink = sink;
    link = std::move(*ServerLink::create(io.get_executor(), "https://127.0.0.1:9", true, config));
    link->setSendOverride([this](const Ordered& m) { sent.push_back(m); });
  }
  // Declared first and so destroyed last, after the link that uses its executor.
  boost::asio::io_context io;
  std::shared_ptr<base::CapturingLogSink> sink = std::make_shared<base::CapturingLogSink>();
  std::shared_ptr<ServerLink> link;
  // Ordered JSON keeps fields as they were added, so the dump comparisons in this fixture also fix
  // the field order.
  std::vector<Ordered> sent;
};

TEST_F(ServerLinkStateTest, PresenceIsCleanedClampedAndSentOnlyWhenChanged) {
  Presence p;
  p.macOS = "15.1 (24B83)";
  // The trailing newline is stripped before sending, and the 40 displays below are clamped to 16.
  p.appVersion = "2.0\n";
  p.displayCount = 40;
  p.guestAccess = 1;
  link->setPresence(p);
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].dump(),
            R"j({"type":"state","displayCount":16,"viewing":false,"macOS":"15.1 (24B83)","appVersion":"2.0","guestAccess":1})j");
  link->setPresence(p);
  EXPECT_EQ(sent.size(), 1u);
  // One changed field is enough for the whole presence to be sent again.
  p.guestAccess = 2;
  link->setPresence(p);
  ASSERT_EQ(sent.size(), 2u);

  struct Case {
    const char* name;
    Presence presence;
    const char* expected;
  };
  // The next two cases copy this one and each clear a single optional value. Its display count of
  // -3 is raised to 0.
  Presence guestBrowser;
  guestBrowser.displayCount = -3;
  guestBrowser.viewerIsBrowser = true;
  guestBrowser.viewerIsGuest = true;
  guestBrowser.guestAccess = 1;
  guestBrowser.accessRequests = false;
  // Without viewerIsBrowser there is no viewer: viewing becomes false and both kind and role
  // disappear, although viewerIsGuest is still true.
  Presence guestUnknown = guestBrowser;
  guestUnknown.viewerIsBrowser.reset();
  // The role goes together with the guest access value: clearing that value removes viewerRole but
  // leaves viewerKind.
  Presence roleUnknown = guestBrowser;
  roleUnknown.guestAccess.reset();
  Presence longVersion;
  // Fifty characters are more than the link passes on; the expected text holds the shortened form.
  longVersion.appVersion = std::string(50, 'v');
  const Case cases[] = {
      {"guest in a browser", guestBrowser,
       R"j({"type":"state","displayCount":0,"viewing":true,"viewerKind":"browser","viewerRole":"guest","accessRequests":false,"guestAccess":1})j"},
      {"no viewer", guestUnknown,
       R"j({"type":"state","displayCount":0,"viewing":false,"accessRequests":false,"guestAccess":1})j"},
      {"no guest access value", roleUnknown,
       R"j({"type":"state","displayCount":0,"viewing":true,"viewerKind":"browser","accessRequests":false})j"},
      {"long version", longVersion,
       R"j({"type":"state","displayCount":0,"viewing":false,"appVersion":"vvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvv"})j"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Builds the message straight from a presence, so no stored value and no duplicate check come
    // into play.
    EXPECT_EQ(ServerLink::presenceMessage(c.presence).dump(), c.expected);
  }
}

// Nine setter calls give six messages: the repeats of the permissions, preview and wake address
// are held back, the repeat of browser access is not.
TEST_F(ServerLinkStateTest, StoredStatesAreDeduplicated) {
  link->setReportedState("permissions", nlohmann::json::parse(R"j({"a":1,"b":2})j"));
  // The same object with its keys in another order. The parsed JSON sorts its keys, so the two
  // compare equal.
  link->setReportedState("permissions", nlohmann::json::parse(R"j({"b":2,"a":1})j"));
  link->setPreviewState("on");
  link->setPreviewState("on");
  link->setWakeAddress("aa:bb", "192.0.2.255");
  link->setWakeAddress("aa:bb", "192.0.2.255");
  // An absent MAC counts as a change: both fields go out empty and the broadcast address passed
  // with it is not used.
  link->setWakeAddress(std::nullopt, "192.0.2.255");
  link->setBrowserAccess(true);
  link->setBrowserAccess(true);  // always sent
  std::vector<std::string> texts;
  for (const auto& m : sent) texts.push_back(m.dump());
  EXPECT_EQ(texts, (std::vector<std::string>{
                       R"j({"type":"state","permissions":{"a":1,"b":2}})j",
                       R"j({"type":"state","preview":"on"})j",
                       R"j({"type":"state","wakeMAC":"aa:bb","wakeBroadcast":"192.0.2.255"})j",
                       R"j({"type":"state","wakeMAC":"","wakeBroadcast":""})j",
                       R"j({"type":"state","browserAccess":true})j",
                       R"j({"type":"state","browserAccess":true})j",
                   }));
}

TEST_F(ServerLinkStateTest, AddressHintsAreRankedCutAndCapped) {
  ServerLink::AddressHints hints;
  // Eight characters of scheme and 292 more make 300, which is too long: the relay field goes out
  // empty, but the addresses are still sent.
  hints.relayURL = "https://" + std::string(292, 'r');
  hints.directAddresses = {"203.0.113.1:1",   "[fe80::1]:2",     "10.0.0.1:3",  "[2001:db8::1]:4", "127.0.0.1:5",
                           "192.168.1.2:6",   "[fd00::1]:7",     "not-an-ip:8", "100.64.0.1:9",    "172.16.0.1:10",
                           "198.51.100.7:11"};
  link->setAddressHints(hints);
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0]["relayURL"], "");
  EXPECT_EQ(sent[0]["directAddresses"],
            (std::vector<std::string>{"10.0.0.1:3", "192.168.1.2:6", "172.16.0.1:10", "[fd00::1]:7", "203.0.113.1:1",
                                      "198.51.100.7:11", "[2001:db8::1]:4", "[fe80::1]:2"}));
  link->setAddressHints(hints);
  EXPECT_EQ(sent.size(), 1u);
}

TEST_F(ServerLinkStateTest, ALockFlickerWithinTheDelaySendsOnlyAChange) {
  // A lock change is held back for this long, and the value standing at the end is compared with
  // the one last sent.
  link->setLockReportDelay(std::chrono::milliseconds(50));
  link->setScreenLocked(true);
  link->setScreenLocked(false);  // back to the unknown-then-false start: false is sent once
  // Four times the delay, so no report can still be pending when the list is checked.
  io.run_for(std::chrono::milliseconds(200));
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].dump(), R"j({"type":"state","locked":false})j");
  // A context that ran out of work stays stopped. Without the restart the next run_for would
  // return at once, and the last check would pass without the delay having run out.
  io.restart();
  link->setScreenLocked(true);
  link->setScreenLocked(false);
  io.run_for(std::chrono::milliseconds(200));
  EXPECT_EQ(sent.size(), 1u);  // false was sent already
}

TEST_F(ServerLinkStateTest, InboundAccessEventsAndMalformedOffers) {
  std::vector<AccessEvent> events;
  link->setOnAccess([&](const AccessEvent& e) { events.push_back(e); });
  link->handleMessage(R"j({"type":"accessCancel","rid":"0123456789abcdef0123456789abcdef","reason":"ended"})j");
  link->handleMessage(R"j({"type":"accessCancel","rid":"0123456789abcdef0123456789abcdef","reason":"cancelled"})j");
  link->handleMessage(R"j({"type":"error","code":"rate_limited"})j");
  // Three messages give two events. The second is the error, so exactly one of the two cancels got
  // through, and these differ only in their reason.
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[1], (AccessEvent{AccessEvent::Error{"rate_limited"}}));

  // A preview flag that is present but false is malformed. The offer is answered with a reject for
  // the same sid, which is the first entry in sent because the messages above drew no answer.
  link->handleMessage(R"j({"type":"offer","sid":"s1","sdp":"v=0","preview":false})j");
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].dump(), R"j({"type":"reject","sid":"s1","code":"bad_request"})j");
  const auto lines = sink->messages("server");
  EXPECT_NE(std::find(lines.begin(), lines.end(), "browser offer refused: malformed preview flag"), lines.end());
  // Reports that are not stored.
  link->reportWake("aa", "asleep");
  // The absent third value is left out of the message checked below.
  link->sendTrustResult("t1", "unknown", std::nullopt);
  // The code given to reportWake makes ok false.
  EXPECT_EQ(sent[1].dump(), R"j({"type":"wakeResult","mac":"aa","ok":false,"code":"asleep"})j");
  EXPECT_EQ(sent[2].dump(), R"j({"type":"trustResult","id":"t1","status":"unknown"})j");
}

// The replay against the double: state set while down arrives after the
// connect in its order, and again after a reconnect.
class ServerLinkReplayTest : public testing::ServerLinkDoubleTest {};

// The order on the wire is the link's own, not that of the calls: preview is set last but arrives
// in the first message, and permissions comes before restart although it was set after it.
TEST_F(ServerLinkReplayTest, StateSetWhileDownIsReplayedAfterEveryConnect) {
  Presence p;
  p.displayCount = 2;
  link->setPresence(p);  // no socket: dropped, but stored
  link->setAddressHints({"https://relay.example", {"10.0.0.2:7000"}});
  link->setWakeAddress("aa:bb", "10.0.0.255");
  // With no delay the lock value is settled in time to be part of the replay.
  link->setLockReportDelay(std::chrono::milliseconds(0));
  link->setScreenLocked(true);
  link->setReportedState("restart", {{"pending", false}});
  link->setReportedState("permissions", {{"screen", true}});
  link->setPreviewState("off");
  link->run(registration);
  // Received messages dump with their keys sorted, unlike the ordered dumps of the fixture above.
  const std::vector<std::string> expected = {
      R"j({"browserAccess":true,"preview":"off","tickets":4,"type":"state"})j",
      R"j({"displayCount":2,"type":"state","viewing":false})j",
      R"j({"directAddresses":["10.0.0.2:7000"],"relayURL":"https://relay.example","type":"state"})j",
      R"j({"type":"state","wakeBroadcast":"10.0.0.255","wakeMAC":"aa:bb"})j",
      R"j({"locked":true,"type":"state"})j",
      R"j({"permissions":{"screen":true},"type":"state"})j",
      R"j({"restart":{"pending":false},"type":"state"})j",
  };
  std::vector<std::string> got;
  ASSERT_TRUE(pumpUntil([&] {
    // The condition is evaluated repeatedly, so the list is rebuilt each time instead of growing
    // with duplicates.
    got.clear();
    for (const auto& m : server.received()) got.push_back(m.dump());
    // A surplus message ends the wait too and then fails the comparison.
    return got.size() >= expected.size();
  }));
  EXPECT_EQ(got, expected);

  // Forgotten hints are not replayed; the rest comes again.
  link->forgetAddressHints();
  // Cleared before the drop, so the list afterwards holds only what the second connection brought.
  server.call({{"op", "clear"}});
  server.call({{"op", "drop"}});
  ASSERT_TRUE(pumpUntil([&] { return count(State::connected) == 2; }));
  // Connected does not yet mean that the replay has arrived, so the messages are awaited
  // separately.
  ASSERT_TRUE(pumpUntil([&] { return server.received().size() >= expected.size() - 1; }));
  got.clear();
  for (const auto& m : server.received()) got.push_back(m.dump());
  std::vector<std::string> again = expected;
  // Index 2 is the address hints message; the other six must come again in the same order.
  again.erase(again.begin() + 2);
  EXPECT_EQ(got, again);
}

}  // namespace
}  // namespace halvern::halvern_host::server

namespace halvern::halvern_host::server {
namespace {

// For the console user only a locked screen counts, and a sleeping display alone does not. The
// other two sessions count as locked even with the screen awake or asleep.
TEST(ServerLinkLockTest, LockedMeansAnotherSessionOrALockedScreen) {
  using M = viewer_protocol::MacState;
  struct Case {
    M::Session session;
    M::Screen screen;
    bool locked;
  };
  const Case cases[] = {
      {M::Session::consoleUser, M::Screen::awake, false},
      {M::Session::consoleUser, M::Screen::displayAsleep, false},
      {M::Session::consoleUser, M::Screen::locked, true},
      {M::Session::loginWindow, M::Screen::awake, true},
      {M::Session::fastUserSwitching, M::Screen::displayAsleep, true},
  };
  for (const Case& c : cases) {
    // Packs both enum values into one number for the failure text: session times ten plus screen.
    SCOPED_TRACE(static_cast<int>(c.session) * 10 + static_cast<int>(c.screen));
    M state;
    state.session = c.session;
    state.screen = c.screen;
    EXPECT_EQ(ServerLink::reportsLocked(state), c.locked);
  }
}

}  // namespace
}  // namespace halvern::halvern_host::server
