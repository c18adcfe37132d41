/*
 * Exercises the agent's model as a fold: events go in through apply, the result is read back
 * through snapshot, and the returned bool tells whether the snapshot changed. Many rules turn on
 * being signed in, since several events leave no trace without an account, so the helpers give a
 * signed-out and a signed-in starting point. The later tests follow access state through sign-in
 * and sign-out, then fill the model with oversized input to show that its caps keep the encoded
 * snapshot within one frame.
 */
#include "HostControl/AgentModel.hpp"

#include <gtest/gtest.h>

#include "HostControl/FrameCodec.hpp"
#include "HostControl/HostControlProtocol.hpp"

namespace halvern::host_control {
namespace {

using M = AgentModel;

// Signed out, yet with a remembered e-mail and browser access on; later cases rely on both, such
// as the repeated BrowserAccessChanged that must report no change.
M fresh() { return M("9.1", "Studio", true, std::string("last@x")); }
M signedIn() {
  M m = fresh();
  m.apply(M::SignedIn{{"owner@x"}, "Studio"});
  return m;
}

// Only the time varies, which lets a test tell from `at` which entries of a list were kept.
AccessLogEntry entry(Date at) {
  return {at, "e", "d", ViewerKind::app, AccessLogEntry::Decision::control, std::nullopt, std::nullopt, std::nullopt,
          std::nullopt, std::nullopt};
}

TEST(AgentModel, StartingSnapshot) {
  const M m = fresh();
  const HostSnapshot& s = m.snapshot();
  EXPECT_EQ(s.agentVersion, "9.1");
  EXPECT_EQ(s.macName, "Studio");
  EXPECT_TRUE(s.browserAccess);
  EXPECT_EQ(s.lastAccountEmail, "last@x");
  EXPECT_EQ(s.permissions, PermissionReport::allUnknown());
  EXPECT_EQ(s.network, NetworkState::online);
  EXPECT_EQ(s.server, ServerState::disconnected);
  EXPECT_EQ(s.screen, ScreenState::awake);
  EXPECT_FALSE(s.account || s.viewer || s.issue || s.power || s.accessCode || s.recentAccess || s.lastPreviewAt);
}

// One event on a prepared model: whether apply reports a change, and what
// the snapshot holds after it.
TEST(AgentModel, FoldsEveryEventKind) {
  // What ViewerStarted with browser, 5 and "Phone" must produce on a signed-in model: the fields
  // the event does not fill start absent.
  const ViewerInfo viewer{ViewerKind::browser, 5, std::string("Phone"), std::nullopt, std::nullopt, std::nullopt};
  const GuestInfo guest{"g@x", AccessPermission::control, true, std::nullopt, std::nullopt};
  // All defaults, but going from no power status to this one is still a change, because absent and
  // default are different values.
  const PowerStatus power{};
  const ConnectionsState connections{true, {}};
  const RemoteRestartStatus restart{true, AutomationConsent::granted, std::nullopt};
  // Each case builds its own model through `before`, so no state carries over from one row to the
  // next and rows can be added or reordered freely.
  struct Case {
    const char* name;
    std::function<M()> before;
    M::Event event;
    // Means that the snapshot differs afterwards, not that the event was valid: setting browser
    // access to true when it is already true gives false, as does a second preview at time 9.
    bool changed;
    // Also run when nothing changed, to show that an ignored event left no trace.
    std::function<bool(const HostSnapshot&)> after;
  };
  // Three rules explain the less obvious rows. A server, viewer or connections event is ignored
  // while signed out, and guest or hold events also need a viewer. A hold of false is stored as
  // absent, so sending it to a new viewer changes nothing. Granting the screen permission, the
  // first of the three, clears captureFailed but leaves startFailed, while signing in clears the
  // issue and the sign-in progress together.
  const std::vector<Case> cases = {
      // signed-in conditions
      {"server while signed out", fresh, M::ServerChanged{ServerState::connected}, false,
       [](auto& s) { return s.server == ServerState::disconnected; }},
      {"server while signed in", signedIn, M::ServerChanged{ServerState::connected}, true,
       [](auto& s) { return s.server == ServerState::connected; }},
      {"viewer while signed out", fresh, M::ViewerStarted{ViewerKind::app, 1, std::nullopt, std::nullopt}, false,
       [](auto& s) { return !s.viewer; }},
      {"viewer while signed in", signedIn, M::ViewerStarted{ViewerKind::browser, 5, std::string("Phone"), std::nullopt}, true,
       [&](auto& s) { return s.viewer == viewer; }},
      {"guest without viewer", signedIn, M::ViewerGuestChanged{guest}, false, [](auto& s) { return !s.viewer; }},
      {"held without viewer", signedIn, M::ViewerHeld{true}, false, [](auto& s) { return !s.viewer; }},
      {"guest on viewer",
       [] { M m = signedIn(); m.apply(M::ViewerStarted{ViewerKind::app, 1, std::nullopt, std::nullopt}); return m; },
       M::ViewerGuestChanged{guest}, true, [&](auto& s) { return s.viewer->guest == guest; }},
      {"held false makes absent",
       [] { M m = signedIn(); m.apply(M::ViewerStarted{ViewerKind::app, 1, std::nullopt, std::nullopt}); m.apply(M::ViewerHeld{true}); return m; },
       M::ViewerHeld{false}, true, [](auto& s) { return s.viewer->waitingForLink == std::nullopt; }},
      {"held false again",
       [] { M m = signedIn(); m.apply(M::ViewerStarted{ViewerKind::app, 1, std::nullopt, std::nullopt}); return m; },
       M::ViewerHeld{false}, false, [](auto& s) { return s.viewer->waitingForLink == std::nullopt; }},
      {"viewer ended",
       [] { M m = signedIn(); m.apply(M::ViewerStarted{ViewerKind::app, 1, std::nullopt, std::nullopt}); return m; },
       M::ViewerEnded{}, true, [](auto& s) { return !s.viewer; }},
      // issues
      {"screen granted clears capture failure",
       [] { M m = fresh(); m.apply(M::IssueRaised{AgentIssue::captureFailed}); return m; },
       M::PermissionsChanged{{PermissionStatus::granted, PermissionStatus::missing, PermissionStatus::unknown}}, true,
       [](auto& s) { return !s.issue; }},
      {"screen granted keeps start failure",
       [] { M m = fresh(); m.apply(M::IssueRaised{AgentIssue::startFailed}); return m; },
       M::PermissionsChanged{{PermissionStatus::granted, PermissionStatus::granted, PermissionStatus::granted}}, true,
       [](auto& s) { return s.issue == AgentIssue::startFailed; }},
      {"screen missing clears nothing",
       [] { M m = fresh(); m.apply(M::IssueRaised{AgentIssue::captureFailed}); return m; },
       M::PermissionsChanged{{PermissionStatus::missing, PermissionStatus::missing, PermissionStatus::missing}}, true,
       [](auto& s) { return s.issue == AgentIssue::captureFailed; }},
      {"sign-in clears every issue and the progress",
       [] { M m = fresh(); m.apply(M::IssueRaised{AgentIssue::signInExpired}); m.apply(M::SignInProgress{true}); return m; },
       M::SignedIn{{"o@x"}, "New Name"}, true,
       [](auto& s) { return !s.issue && !s.signInInProgress && s.macName == "New Name" && s.account->email == "o@x"; }},
      {"issue cleared", [] { M m = fresh(); m.apply(M::IssueRaised{AgentIssue::serverUnverified}); return m; },
       M::IssueCleared{}, true, [](auto& s) { return !s.issue; }},
      // plain fields
      {"network", fresh, M::NetworkChanged{NetworkState::offline}, true, [](auto& s) { return s.network == NetworkState::offline; }},
      {"screen", fresh, M::ScreenChanged{ScreenState::locked}, true, [](auto& s) { return s.screen == ScreenState::locked; }},
      {"displays", fresh, M::DisplaysChanged{{{7, "Built-in", true, true}}}, true, [](auto& s) { return s.displays.size() == 1; }},
      {"browser access repeated", fresh, M::BrowserAccessChanged{true}, false, [](auto& s) { return s.browserAccess; }},
      {"first power with defaults", fresh, M::PowerChanged{power}, true, [&](auto& s) { return s.power == power; }},
      {"last e-mail cleared", fresh, M::LastAccountEmailChanged{std::nullopt}, true, [](auto& s) { return !s.lastAccountEmail; }},
      {"remote restart", fresh, M::RemoteRestartChanged{restart}, true, [&](auto& s) { return s.remoteRestart == restart; }},
      {"preview", fresh, M::PreviewTaken{9}, true, [](auto& s) { return s.lastPreviewAt == 9; }},
      {"same preview again", [] { M m = fresh(); m.apply(M::PreviewTaken{9}); return m; }, M::PreviewTaken{9}, false,
       [](auto& s) { return s.lastPreviewAt == 9; }},
      // connections
      {"connections while signed out", fresh, M::ConnectionsChanged{connections}, false, [](auto& s) { return !s.connections; }},
      {"connections while signed in", signedIn, M::ConnectionsChanged{connections}, true,
       [&](auto& s) { return s.connections == connections; }},
      {"absent connections while signed in",
       [&] { M m = signedIn(); m.apply(M::ConnectionsChanged{connections}); return m; }, M::ConnectionsChanged{std::nullopt},
       true, [](auto& s) { return !s.connections; }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    M m = c.before();
    EXPECT_EQ(m.apply(c.event), c.changed);
    EXPECT_TRUE(c.after(m.snapshot()));
  }
}

TEST(AgentModel, AccessStateIsSpreadByTheSignedInRule) {
  PendingAccess pending;
  pending.id = "r1";
  AccessState state{std::string("123456789"), true, pending, {{"a", "b@x", 1}}, {entry(1)}, true};
  M out = fresh();
  // Still a change: signed out, the code and the pending request are withheld, but the other four
  // parts of the state are taken over.
  EXPECT_TRUE(out.apply(M::AccessChanged{state}));
  EXPECT_EQ(out.snapshot().accessCode, std::nullopt);
  EXPECT_EQ(out.snapshot().pendingAccess, std::nullopt);
  EXPECT_EQ(out.snapshot().accessRequests, true);
  EXPECT_EQ(out.snapshot().blockedPeople->size(), 1u);
  EXPECT_EQ(out.snapshot().recentAccess->size(), 1u);
  EXPECT_EQ(out.snapshot().guestGrantLive, true);
  M in = signedIn();
  EXPECT_TRUE(in.apply(M::AccessChanged{state}));
  EXPECT_EQ(in.snapshot().accessCode, "123456789");
  EXPECT_EQ(in.snapshot().pendingAccess, pending);

  // recentAccess keeps the first ten.
  for (size_t count : {size_t{25}, size_t{10}, size_t{0}}) {
    SCOPED_TRACE(count);
    AccessState many = state;
    many.recent.clear();
    for (size_t i = 0; i < count; ++i) many.recent.push_back(entry(static_cast<Date>(i)));
    M m = signedIn();
    m.apply(M::AccessChanged{many});
    ASSERT_TRUE(m.snapshot().recentAccess);
    EXPECT_EQ(m.snapshot().recentAccess->size(), std::min<size_t>(count, 10));
    if (count > 0) {
      // Entries are stamped 0, 1, 2 and so on; keeping the last ten of 25 would put 15 at the
      // front.
      EXPECT_EQ(m.snapshot().recentAccess->front().at, 0);
    }
  }
}

TEST(AgentModel, SignOutKeepsWhatOutlivesTheAccount) {
  M m = signedIn();
  m.apply(M::AccessChanged{AccessState{std::string("1"), true, PendingAccess{}, {{"a", "a@x", 1}, {"b", "b@x", 2}}, {entry(1)}, true}});
  m.apply(M::ServerChanged{ServerState::connected});
  // Raised after signing in, because signing in would clear it; sign-out must leave it standing.
  m.apply(M::IssueRaised{AgentIssue::signInExpired});
  m.apply(M::PowerChanged{PowerStatus{}});
  EXPECT_TRUE(m.apply(M::SignedOut{}));
  const auto& s = m.snapshot();
  EXPECT_FALSE(s.account || s.viewer || s.pendingAccess || s.accessCode || s.connections);
  // Present but empty: sign-out drops the two people but keeps the list itself, whereas a model
  // that was never given one stays without it, as the last check shows.
  ASSERT_TRUE(s.blockedPeople);
  EXPECT_TRUE(s.blockedPeople->empty());
  EXPECT_EQ(s.server, ServerState::disconnected);
  EXPECT_EQ(s.issue, AgentIssue::signInExpired);
  EXPECT_EQ(s.lastAccountEmail, "last@x");
  EXPECT_EQ(s.recentAccess->size(), 1u);
  EXPECT_TRUE(s.power);
  M never = fresh();
  never.apply(M::SignedOut{});
  EXPECT_EQ(never.snapshot().blockedPeople, std::nullopt);
}

// Outside texts and lists are capped, so even the largest possible
// snapshot fits one frame: every text at its cap and made of characters
// that the writer escapes six-fold, every list at its cap.
TEST(AgentModel, CappedSnapshotAlwaysFitsItsFrame) {
  const std::string huge(100'000, '\x01');
  M m("9.1", huge, true, huge);
  // One byte per character here, so 100000 are cut to 128; escaped six-fold they take 768 bytes in
  // the frame.
  EXPECT_EQ(m.snapshot().macName.size(), 128u);
  // Has to come before the events below: signed out, the code, viewer and connections would be
  // dropped, and the frame would be too small to prove the limit.
  m.apply(M::SignedIn{{huge}, huge});
  AccessLogEntry big{1, huge, huge, ViewerKind::app, AccessLogEntry::Decision::control, 2, 3,
                     AccessLogEntry::EndReason::limit, std::nullopt, huge};
  PendingAccess pending{huge, huge, true, huge, DeviceInfo{}, ViewerKind::app, 1, PendingAccess::Phase::waiting,
                        true, true, 1, true};
  // 500 is above the list caps (50 people, 16 displays, 20 connections, 10 recent entries), so
  // these lists end up full.
  AccessState state{huge, true, pending, std::vector<BlockedPerson>(500, {huge, huge, 1}),
                    std::vector<AccessLogEntry>(500, big), true};
  m.apply(M::AccessChanged{state});
  m.apply(M::DisplaysChanged{std::vector<DisplayChoice>(500, {1, huge, true, true})});
  m.apply(M::ViewerStarted{ViewerKind::browser, 1, huge, DeviceInfo{}});
  m.apply(M::ViewerGuestChanged{GuestInfo{huge, AccessPermission::control, true, true, GuestWarning::brightnessRestored}});
  m.apply(M::ConnectionsChanged{ConnectionsState{
      true, std::vector<ConnectionEntry>(500, {1, 2, ViewerKind::app, DeviceInfo{}, ConnectionEntry::Outcome::connected})}});
  m.apply(M::LastAccountEmailChanged{huge});
  const auto& s = m.snapshot();
  EXPECT_EQ(s.blockedPeople->size(), 50u);
  EXPECT_EQ(s.displays.size(), 16u);
  EXPECT_EQ(s.connections->recent.size(), 20u);
  auto bytes = FrameCodec::encode(AgentFrame{AgentFrame::Snapshot{s}});
  ASSERT_TRUE(bytes) << "tooLarge: " << bytes.error().count;
  // The limit does not count four of the encoded bytes, so they are taken off first; the ASSERT
  // above keeps a failed encode from being dereferenced.
  EXPECT_LE(bytes->size() - 4, HostControlProtocol::maxFrameSize);
}

TEST(AgentModel, TruncationKeepsWholeCharacters) {
  EXPECT_EQ(truncateUtf8("abc", 5), "abc");
  EXPECT_EQ(truncateUtf8("a\u00e9", 2), "a");  // "é" takes two bytes
  EXPECT_EQ(truncateUtf8("\u20ac\u20ac", 5), "\u20ac");
}

}  // namespace
}  // namespace halvern::host_control
