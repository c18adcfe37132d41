/*
 * Calls the module's wording functions one after another and throws the texts away; the calls
 * matter only for the lookups they cause. Lists of fixed texts come first, then texts that depend
 * on a value, each asked for with sample arguments that lead to its different forms. The samples,
 * such as the device name "Desk" or the count 2, have no meaning beyond filling a parameter.
 * Nothing is returned or kept between calls.
 */
#include "HostControl/detail/EveryText.hpp"

#include "HostControl/AccessWording.hpp"
#include "HostControl/ConnectionWording.hpp"
#include "HostControl/DeviceWording.hpp"
#include "HostControl/MenuWording.hpp"
#include "HostControl/PanelWording.hpp"
#include "HostControl/PowerWording.hpp"
#include "HostControl/RestartWording.hpp"
#include "HostControl/SettingsPane.hpp"
#include "HostControl/Wording.hpp"

namespace halvern::host_control::detail {

// Most value lists below are kept by hand and the compiler does not compare them with the
// enumerations, so a new case or value form needs its own call here.
void lookUpEveryText() {
  using S = MenuScreen::Starting;
  (void)Wording::allFixedStrings();
  (void)RestartWording::allText();
  (void)PanelWording::allText();
  (void)PowerWording::heading();
  (void)PowerWording::allText();
  (void)AccessWording::allFixedText();
  (void)MenuWording::allText();
  (void)ConnectionWording::allFixedText();
  for (auto w : {MenuWording::Fixed::statusAvailable, MenuWording::Fixed::statusOffline,
                 MenuWording::Fixed::startingPane, MenuWording::Fixed::menuCopy}) {
    (void)MenuWording::text(w);
  }
  (void)AccessWording::text(AccessWording::Fixed::connecting);
  // The viewing screen is passed twice in the list below, once with a default ViewerInfo and once
  // with this guest, who has the control permission. The view permission goes straight to
  // guestTitle after the loop.
  ViewerInfo guestViewer;
  guestViewer.guest = GuestInfo{"a@b.c", AccessPermission::control, {}, {}, {}};
  for (const auto& s : {MenuScreen::starting(S::waiting), MenuScreen::starting(S::needsApproval),
                        MenuScreen::starting(S::broken), MenuScreen::starting(S::moveToApplications),
                        MenuScreen::starting(S::finishingUpdate), MenuScreen::starting(S::notResponding),
                        MenuScreen::signedOut(true), MenuScreen::signedOut(false),
                        MenuScreen::offline(MenuScreen::OfflineReason::noInternet),
                        MenuScreen::offline(MenuScreen::OfflineReason::serverUnreachable),
                        MenuScreen::error(AgentIssue::captureFailed), MenuScreen::error(AgentIssue::startFailed),
                        MenuScreen::error(AgentIssue::serverUnverified), MenuScreen::needsPermission(),
                        MenuScreen::connecting(), MenuScreen::ready(), MenuScreen::viewing(ViewerInfo{}),
                        MenuScreen::viewing(guestViewer)}) {
    (void)Wording::heading(s, "", 600);
  }
  (void)Wording::guestTitle(GuestInfo{"a@b.c", AccessPermission::view, {}, {}, {}});
  // Visits the underlying values 0 to 9. A failure with the value 10 would be left out until the
  // bound is raised.
  for (int f = 0; f < 10; ++f) (void)Wording::message(static_cast<ControlFailure>(f));
  // New permission kinds join through the shared list. The hint also takes the system's major
  // version, so it is asked for with both 26 and 27.
  for (auto k : kAllPermissionKinds) {
    (void)Wording::permissionTitle(k);
    (void)Wording::permissionDetail(k);
    (void)Wording::permissionHint(k, 26);
    (void)Wording::permissionHint(k, 27);
  }
  (void)Wording::permissionPending(PermissionKind::localNetwork, PermissionGuide::RowState::unknown, 15);
  // The same counting by underlying value, here 0 to 4.
  for (int r = 0; r < 5; ++r) (void)Wording::permissionCaption(static_cast<PermissionGuide::RowState>(r));
  (void)Wording::screenNote(ScreenState::locked);
  (void)Wording::screenNote(ScreenState::displayAsleep);
  (void)Wording::duration(0, 600);
  (void)Wording::duration(0, 1);
  (void)Wording::signedInAs("a@b.c");
  for (auto p : {SettingsPane::loginItems, SettingsPane::energy, SettingsPane::automation}) {
    (void)settingsPaneTitle(p, 26);
  }
  for (ViewerKind k : {ViewerKind::app, ViewerKind::browser}) {
    // A fresh viewer for each kind, so the name set further down does not carry over into the next
    // pass.
    ViewerInfo v;
    v.kind = k;
    (void)Wording::origin(v);
    // Named only after the first call, so each kind is asked for once without and once with a
    // device name, four lookups in all.
    v.deviceName = "Desk";
    (void)Wording::origin(v);
  }
  using P = DeviceInfo::Platform;
  // Three labels for each of the eight platform values, 24 in all: an application, a browser that
  // is known, and a browser that is not.
  for (int p = 0; p < 8; ++p) {
    (void)DeviceWording::label({DeviceInfo::Kind::app, static_cast<P>(p), std::nullopt});
    (void)DeviceWording::label({DeviceInfo::Kind::browser, static_cast<P>(p), DeviceInfo::Browser::edge});
    (void)DeviceWording::label({DeviceInfo::Kind::browser, static_cast<P>(p), std::nullopt});
  }
  (void)ConnectionWording::previewTakenNow();
  (void)ConnectionWording::yourAccount("a@b.c");
  (void)ConnectionWording::requestTitle("D");
  (void)ConnectionWording::historyRefused("D");
  (void)ConnectionWording::historyApproved("D");
  (void)ConnectionWording::historyPreviewed("D");
  (void)ConnectionWording::notifyConnected("D");
  (void)AccessWording::blockedPeople(2);
  (void)AccessWording::secondsLeft(2);
  (void)AccessWording::canAnswerIn(2);
  (void)AccessWording::requestTitle("a@b.c");
  (void)AccessWording::emergencyHint(AccessWording::emergencyShortcut);
  (void)AccessWording::sessionEnded("a@b.c");
  (void)AccessWording::shareText("123456789", "https://w.example");
  (void)AccessWording::when(1000, 1000);
  (void)PanelWording::moreSummary(false, false, true);
  for (auto st : {StartupState::on, StartupState::off, StartupState::needsApproval, StartupState::repairing}) {
    (void)PowerWording::startupNote(st);
  }
}

}  // namespace halvern::host_control::detail
