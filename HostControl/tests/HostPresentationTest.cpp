/*
 * Pins down, with tables of inputs and expected values, how agent and permission state turns into
 * what the user sees. A snapshot, link state and service state select one menu screen, and that
 * screen then selects the status icon and the current setup step. Permission rows follow their own
 * path: PermissionGuide combines a reported status with the times of opening settings and coming
 * back, and PermissionSteps numbers the resulting rows. Times are passed in as plain seconds, so
 * the tests step through the waiting periods without a clock.
 */
#include <gtest/gtest.h>

#include "HostControl/HostPresentation.hpp"
#include "HostControl/PermissionGuide.hpp"
#include "HostControl/SetupProgress.hpp"

namespace halvern::host_control {
namespace {

using S = MenuScreen::Starting;
using G = PermissionStatus;
using R = PermissionGuide::RowState;

// Baseline for the linked cases: with an account and the default arguments it leads to the ready
// screen. The third permission, local network, stays missing on purpose, so a ready result also
// shows that it is not required. Cases then change one or two fields of their own copy.
HostSnapshot snapshot(bool account, G screenRecording = G::granted, G input = G::granted) {
  HostSnapshot s;
  if (account) s.account = AccountSummary{};
  s.permissions = {screenRecording, input, G::missing};
  s.server = ServerState::connected;
  return s;
}

// The presence of guest, even with default contents, is what separates the guest icon from the
// active one.
ViewerInfo viewer(bool guest) {
  ViewerInfo v;
  if (guest) v.guest = GuestInfo{};
  return v;
}

// The screen is chosen by priority, so many rows set two competing conditions and name the one
// that must win. Reordering the checks in HostPresentation::screen would show up here.
TEST(HostPresentation, ScreenFollowsLinkServiceAndSnapshot) {
  struct Case {
    const char* name;
    std::optional<HostSnapshot> snapshot;
    AgentLink link;
    AgentService service;
    bool gaveUp, finishing, notResponding;
    MenuScreen expected;
  };
  // Everything about this snapshot is healthy and someone is viewing, yet the first row expects
  // the move screen, because the service state is looked at before the snapshot.
  HostSnapshot withViewer = snapshot(true);
  withViewer.viewer = viewer(false);
  // A running viewing session outranks a missing permission: the person at the Mac has to see that
  // someone is connected.
  HostSnapshot viewerNoPermission = snapshot(true, G::missing);
  viewerNoPermission.viewer = viewer(false);
  HostSnapshot expiredSignedOut = snapshot(false);
  expiredSignedOut.issue = AgentIssue::signInExpired;
  HostSnapshot captureSignedOut = snapshot(false);
  captureSignedOut.issue = AgentIssue::captureFailed;
  HostSnapshot expiredOnline = snapshot(true);
  expiredOnline.issue = AgentIssue::signInExpired;
  // Copied from the online case, so it still carries the expired issue. With an account present
  // that issue changes nothing, and the network state decides: ready when online, offline when
  // not.
  HostSnapshot expiredOffline = expiredOnline;
  expiredOffline.network = NetworkState::offline;
  HostSnapshot capture = snapshot(true);
  capture.issue = AgentIssue::captureFailed;
  HostSnapshot serverDown = snapshot(true);
  serverDown.server = ServerState::disconnected;
  HostSnapshot serverConnecting = snapshot(true);
  serverConnecting.server = ServerState::connecting;
  constexpr auto C = AgentLink::connected;
  constexpr auto W = AgentLink::connecting;
  constexpr auto E = AgentService::enabled;
  // The three booleans of a row are gaveUp, finishing and notResponding, in that order. They have
  // an effect while no link exists, and the last two need an enabled service as well: the same
  // flag with notRegistered gives the plain waiting screen.
  const Case cases[] = {
      // Outside the install location wins over everything.
      {"outside", withViewer, C, AgentService::outsideApplications, false, false, false,
       MenuScreen::starting(S::moveToApplications)},
      // Without a link or a snapshot: a starting screen.
      {"connected, no snapshot", std::nullopt, C, E, false, false, false, MenuScreen::starting(S::waiting)},
      {"version mismatch", snapshot(true), AgentLink::versionMismatch, E, false, false, false,
       MenuScreen::starting(S::waiting)},
      {"finishing update", std::nullopt, W, E, false, true, false, MenuScreen::starting(S::finishingUpdate)},
      {"finishing only while enabled", std::nullopt, W, AgentService::notRegistered, false, true, false,
       MenuScreen::starting(S::waiting)},
      {"not found", std::nullopt, W, AgentService::notFound, false, false, false, MenuScreen::starting(S::broken)},
      {"approval beats gave up", std::nullopt, W, AgentService::requiresApproval, true, false, false,
       MenuScreen::starting(S::needsApproval)},
      {"not registered, gave up", std::nullopt, W, AgentService::notRegistered, true, false, false,
       MenuScreen::starting(S::broken)},
      {"gave up beats not responding", std::nullopt, W, E, true, false, true, MenuScreen::starting(S::broken)},
      {"not responding", std::nullopt, W, E, false, false, true, MenuScreen::starting(S::notResponding)},
      {"not responding needs enabled", std::nullopt, W, AgentService::notRegistered, false, false, true,
       MenuScreen::starting(S::waiting)},
      // Linked.
      {"signed out, expired", expiredSignedOut, C, E, false, false, false, MenuScreen::signedOut(true)},
      {"signed out, other issue", captureSignedOut, C, E, false, false, false, MenuScreen::signedOut(false)},
      {"viewer before permissions", viewerNoPermission, C, E, false, false, false,
       MenuScreen::viewing(viewerNoPermission.viewer.value())},
      {"permission unknown", snapshot(true, G::unknown), C, E, false, false, false, MenuScreen::needsPermission()},
      {"capture failed", capture, C, E, false, false, false, MenuScreen::error(AgentIssue::captureFailed)},
      {"expired issue is not an error", expiredOnline, C, E, false, false, false, MenuScreen::ready()},
      {"offline", expiredOffline, C, E, false, false, false, MenuScreen::offline(MenuScreen::OfflineReason::noInternet)},
      {"server down", serverDown, C, E, false, false, false,
       MenuScreen::offline(MenuScreen::OfflineReason::serverUnreachable)},
      {"server connecting", serverConnecting, C, E, false, false, false, MenuScreen::connecting()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(HostPresentation::screen(c.snapshot, c.link, c.service, c.gaveUp, c.finishing, c.notResponding),
              c.expected);
  }
}

// Finishing an update is expected to pass by itself, so it keeps the normal icon, while the
// waiting and notResponding starting screens ask for attention. An icon depends on the details
// inside a screen too, as the two viewing rows show.
TEST(HostPresentation, IconOfEachScreen) {
  struct Case {
    MenuScreen screen;
    StatusIcon icon;
  };
  const Case cases[] = {
      {MenuScreen::starting(S::finishingUpdate), StatusIcon::normal},
      {MenuScreen::starting(S::waiting), StatusIcon::attention},
      {MenuScreen::starting(S::notResponding), StatusIcon::attention},
      {MenuScreen::signedOut(true), StatusIcon::attention},
      {MenuScreen::viewing(viewer(true)), StatusIcon::guest},
      {MenuScreen::viewing(viewer(false)), StatusIcon::active},
      {MenuScreen::offline(MenuScreen::OfflineReason::serverUnreachable), StatusIcon::offline},
      {MenuScreen::error(AgentIssue::startFailed), StatusIcon::attention},
      {MenuScreen::needsPermission(), StatusIcon::attention},
      {MenuScreen::connecting(), StatusIcon::connecting},
      {MenuScreen::ready(), StatusIcon::normal},
  };
  for (size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(HostPresentation::icon(cases[i].screen), cases[i].icon);
  }
}

// Follows one guide along a timeline: opened at 10, back at 20, restart advised from 23. The guide
// keeps these times between calls, so the order of the steps below matters.
TEST(PermissionGuide, ScreenRecordingAsksForRestartThreeSecondsAfterReturn) {
  // The statuses are given in the order screen recording, input control, local network. With no
  // settings opened, a row shows its reported status unchanged.
  PermissionGuide guide({G::missing, G::missing, G::unknown});
  EXPECT_EQ(guide.state(PermissionKind::screenRecording, 0), R::missing);
  EXPECT_EQ(guide.state(PermissionKind::localNetwork, 0), R::unknown);
  // Comparing with a newly built guide catches a stored return time that no state() call would
  // reveal yet.
  guide.becameActive(1);  // before any opening: nothing changes
  EXPECT_EQ(guide, PermissionGuide({G::missing, G::missing, G::unknown}));

  guide.openedSettings(PermissionKind::screenRecording, 10);
  guide.openedSettings(PermissionKind::inputControl, 10);
  guide.openedSettings(PermissionKind::localNetwork, 10);
  // Ninety seconds after the opening the row still waits, since the countdown runs from the return
  // to the app and not from the opening.
  EXPECT_EQ(guide.state(PermissionKind::screenRecording, 100), R::waiting);  // not back yet
  // With no return recorded there is no moment at which the state will change by itself, so a
  // caller has no timer to set.
  EXPECT_EQ(guide.nextChange(100), std::nullopt);
  guide.becameActive(20);
  // The limit is inclusive: 22.9 is 2.9 seconds after the return at 20 and still waits, while 23
  // is exactly three seconds and asks for a restart.
  EXPECT_EQ(guide.state(PermissionKind::screenRecording, 22.9), R::waiting);
  EXPECT_EQ(guide.state(PermissionKind::screenRecording, 23), R::needsRestart);
  // The result is an absolute time, 20 + 3, not a delay. Once that time is reached nothing more is
  // due, so a caller that reschedules from it comes to a stop.
  EXPECT_EQ(guide.nextChange(20), 23.0);
  EXPECT_EQ(guide.nextChange(23), std::nullopt);
  // Other permissions wait for ever; an unknown status after an opening waits too.
  EXPECT_EQ(guide.state(PermissionKind::inputControl, 1e9), R::waiting);
  // This row started as unknown; having opened its settings is what turns it into waiting.
  EXPECT_EQ(guide.state(PermissionKind::localNetwork, 1e9), R::waiting);

  // A second opening keeps the earlier return.
  guide.openedSettings(PermissionKind::screenRecording, 30);
  // Had this return replaced the one at 20, the limit would move to 34 and the row would fall back
  // to waiting at 31.
  guide.becameActive(31);
  EXPECT_EQ(guide.state(PermissionKind::screenRecording, 31), R::needsRestart);

  // Asking for the restart drops the stored times, so the row returns to its reported status:
  // first missing, then unknown after the update.
  guide.restartRequested(PermissionKind::screenRecording);
  EXPECT_EQ(guide.state(PermissionKind::screenRecording, 40), R::missing);
  guide.update({G::unknown, G::missing, G::unknown});
  EXPECT_EQ(guide.state(PermissionKind::screenRecording, 40), R::unknown);
}

// A grant must erase the opening time. Otherwise a permission that is later taken away would
// appear as waiting for a visit to settings that ended long ago.
TEST(PermissionGuide, GrantForgetsTimes) {
  PermissionGuide guide({G::missing, G::missing, G::missing});
  guide.openedSettings(PermissionKind::inputControl, 1);
  guide.update({G::missing, G::granted, G::missing});
  EXPECT_EQ(guide.state(PermissionKind::inputControl, 2), R::granted);
  // The opening at 1 would still give waiting here if the grant in between had not cleared it.
  guide.update({G::missing, G::missing, G::missing});
  EXPECT_EQ(guide.state(PermissionKind::inputControl, 2), R::missing);
  EXPECT_FALSE(guide.requiredGranted());
  // The size is asserted first because the lines after it index into the rows. Their order is
  // fixed: screen recording first, local network last.
  const auto rows = guide.rows(2);
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(rows[0].kind, PermissionKind::screenRecording);
  EXPECT_EQ(rows[2].kind, PermissionKind::localNetwork);
}

// Each row checks the step list, the current step and the launch decision together. The decision
// is skip when setup is complete, open when the user has something to do, and wait while the facts
// needed to tell are not in yet.
TEST(SetupProgress, StepsCurrentAndLaunchDecision) {
  using St = SetupStep;
  using D = SetupProgress::LaunchDecision;
  struct Case {
    const char* name;
    MenuScreen screen;
    std::optional<HostSnapshot> snapshot;
    AgentService service;
    // Steps that were already on display. They stay listed after they are dealt with: with move
    // and allowBackground in this set the list has five steps, though an enabled service alone
    // gives three.
    std::set<St> shown;
    std::vector<St> steps;
    St current;
    D decision;
  };
  HostSnapshot signedInUnknown = snapshot(true, G::unknown);
  signedInUnknown.permissions.screenRecording = G::unknown;
  // A ready screen without a snapshot stops at permissions and waits, because grants cannot be
  // confirmed. Likewise an unknown screen recording status waits, where a missing one opens the
  // window.
  const Case cases[] = {
      {"ready and granted", MenuScreen::ready(), snapshot(true), AgentService::enabled, {},
       {St::signIn, St::permissions, St::done}, St::done, D::skip},
      {"agent not linked yet", MenuScreen::starting(S::waiting), std::nullopt, AgentService::enabled, {},
       {St::signIn, St::permissions, St::done}, St::signIn, D::wait},
      {"move", MenuScreen::starting(S::moveToApplications), std::nullopt, AgentService::outsideApplications, {},
       {St::move, St::signIn, St::permissions, St::done}, St::move, D::open},
      {"approval", MenuScreen::starting(S::needsApproval), std::nullopt, AgentService::requiresApproval, {},
       {St::allowBackground, St::signIn, St::permissions, St::done}, St::allowBackground, D::open},
      {"signed out", MenuScreen::signedOut(false), snapshot(false), AgentService::enabled, {},
       {St::signIn, St::permissions, St::done}, St::signIn, D::open},
      {"signed in, screen recording unknown", MenuScreen::needsPermission(), signedInUnknown, AgentService::enabled,
       {St::move, St::allowBackground}, {St::move, St::allowBackground, St::signIn, St::permissions, St::done},
       St::permissions, D::wait},
      {"no snapshot", MenuScreen::ready(), std::nullopt, AgentService::enabled, {},
       {St::signIn, St::permissions, St::done}, St::permissions, D::wait},
      {"missing permission", MenuScreen::needsPermission(), snapshot(true, G::missing), AgentService::enabled, {},
       {St::signIn, St::permissions, St::done}, St::permissions, D::open},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const SetupProgress progress(c.screen, c.snapshot, c.service, c.shown);
    EXPECT_EQ(progress.steps, c.steps);
    EXPECT_EQ(progress.current, c.current);
    EXPECT_EQ(progress.isComplete(), c.current == St::done);
    // The decision reads the progress built above, so both must come from the same screen and
    // snapshot.
    EXPECT_EQ(SetupProgress::launchDecision(c.screen, c.snapshot, progress), c.decision);
  }
}

// A step counts as finished when it is listed and lies before the current one; the last step is
// the exception and is finished once it is current.
TEST(SetupProgress, FinishedSteps) {
  // The list here is move, signIn, permissions, done with signIn as current, so move lies behind
  // it and signIn does not.
  const SetupProgress signIn(MenuScreen::signedOut(false), std::nullopt, AgentService::enabled, {SetupStep::move});
  EXPECT_TRUE(signIn.isDone(SetupStep::move));
  EXPECT_FALSE(signIn.isDone(SetupStep::signIn));
  EXPECT_FALSE(signIn.isDone(SetupStep::allowBackground));  // not listed
  const SetupProgress done(MenuScreen::ready(), snapshot(true), AgentService::enabled, {});
  // Even completed setup does not report a step as finished that was not part of its list.
  EXPECT_FALSE(done.isDone(SetupStep::move));
  EXPECT_TRUE(done.isDone(SetupStep::done));
  EXPECT_TRUE(done.isDone(SetupStep::permissions));
}

// Required rows are numbered from 1 in the order given, and optional rows carry 0. The current
// permission is the first required one that is not granted.
TEST(PermissionSteps, NumbersRequiredAndNamesTheNext) {
  using K = PermissionKind;
  const PermissionSteps steps({{K::screenRecording, R::granted}, {K::inputControl, R::needsRestart},
                               {K::localNetwork, R::missing}});
  EXPECT_EQ(steps.required, (std::vector<PermissionSteps::Step>{{K::screenRecording, R::granted, 1},
                                                                {K::inputControl, R::needsRestart, 2}}));
  EXPECT_EQ(steps.optional, (std::vector<PermissionSteps::Step>{{K::localNetwork, R::missing, 0}}));
  // needsRestart does not count as granted, so input control is still the next thing to handle.
  EXPECT_EQ(steps.current, K::inputControl);
  const PermissionSteps granted({{K::screenRecording, R::granted}, {K::inputControl, R::granted},
                                 {K::localNetwork, R::missing}});
  // The missing local network permission is optional and so does not become current.
  EXPECT_EQ(granted.current, std::nullopt);
  // No rows at all must give no current permission, not a read past the start of an empty list.
  EXPECT_EQ(PermissionSteps({}).current, std::nullopt);
}

}  // namespace
}  // namespace halvern::host_control
