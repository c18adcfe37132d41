/*
 * Compares the texts of the menu, panel and settings with exact strings, so a changed word, space
 * or apostrophe fails. Inputs such as screens, viewers and restart states go through wording
 * functions that pick a sentence, and the tables pair each input with its text. The fixture holds
 * the language at English for its tests. Link building is tested apart from it, and the last test
 * gathers texts from the wording classes and hands them to a shared check against the Turkish
 * table.
 */
#include <gtest/gtest.h>

#include <cstdlib>

#include "HostControl/DeviceWording.hpp"
#include "HostControl/HostLocalization.hpp"
#include "HostControl/PanelWording.hpp"
#include "HostControl/PlatformLinks.hpp"
#include "HostControl/PowerWording.hpp"
#include "HostControl/RestartWording.hpp"
#include "HostControl/SettingsPane.hpp"
#include "HostControl/Wording.hpp"
#include "HostControl/tests/TranslationCheck.hpp"

namespace halvern::host_control {
namespace {

using S = MenuScreen::Starting;
// A space that does not break, so a number and its unit stay on one line. The expected texts must
// contain it, as an ordinary space would not compare equal.
constexpr const char* kNbsp = "\u00A0";

// English texts whatever the machine's language.
class Wordings : public ::testing::Test {
 protected:
  // Held as a member so that it is in force before the test body starts and ends with the fixture.
  HostLocalization::Override english_{"en"};
};

TEST_F(Wordings, HeadingOfEachScreen) {
  ViewerInfo guestViewer;
  guestViewer.kind = ViewerKind::app;
  // The viewer starts at 0 and the loop below passes 300 as the current time, which gives the "5
  // min" in the expected text.
  guestViewer.since = 0;
  guestViewer.guest = GuestInfo{"ada@example.com", AccessPermission::control, {}, {}, {}};
  struct Case {
    MenuScreen screen;
    std::string macName;
    Wording::Heading heading;
  };
  // An expired sign-in has one text whether it arrives as a signed-out screen or as an error.
  // Names are not trimmed here: two spaces plus the sentence's own space give the three in the
  // expected detail.
  const Case cases[] = {
      {MenuScreen::starting(S::waiting), "", {"Starting\u2026", "Halvern is getting ready."}},
      {MenuScreen::starting(S::needsApproval), "",
       {"One more step", "In Settings \u203A Login Items, turn on \u201CHalvern Host\u201D."}},
      {MenuScreen::starting(S::notResponding), "",
       {"Halvern isn\u2019t responding", "Restart Halvern to make this Mac available again."}},
      {MenuScreen::signedOut(true), "",
       {"Please sign in again", "Your sign-in has ended. Sign in to make this Mac available again."}},
      {MenuScreen::error(AgentIssue::signInExpired), "",
       {"Please sign in again", "Your sign-in has ended. Sign in to make this Mac available again."}},
      {MenuScreen::signedOut(false), "",
       {"Sign in to Halvern", "Use your Halvern account to make this Mac available."}},
      {MenuScreen::viewing(guestViewer), "",
       {"ada@example.com is controlling this Mac", std::string("From the Halvern app \u00B7 for 5") + kNbsp + "min"}},
      {MenuScreen::offline(MenuScreen::OfflineReason::noInternet), "",
       {"Offline", "This Mac has no internet connection. Halvern reconnects by itself."}},
      {MenuScreen::error(AgentIssue::serverUnverified), "",
       {"This Mac isn't accepting connections",
        "To keep this Mac safe, Halvern stopped new connections. Update Halvern."}},
      {MenuScreen::connecting(), "", {"Connecting\u2026", "Making this Mac available."}},
      // An empty name is "This Mac"; spaces are kept as they are.
      {MenuScreen::ready(), "", {"Available", "This Mac is ready for you to connect."}},
      {MenuScreen::ready(), "  ", {"Available", "   is ready for you to connect."}},
      {MenuScreen::ready(), "Studio", {"Available", "Studio is ready for you to connect."}},
  };
  for (size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(Wording::heading(cases[i].screen, cases[i].macName, 300), cases[i].heading);
  }
  // A viewer without guest details still gets a title, with no name in it.
  ViewerInfo viewer;
  EXPECT_EQ(Wording::heading(MenuScreen::viewing(viewer), "", 0).title, "Someone is using this Mac");
}

// Whole minutes are counted and the seconds dropped: 80 × 60 + 59 seconds is 80 minutes, shown as
// 1 hr, 20 min. A full hour omits the zero minutes, and three days stay in hours, as 72.
TEST_F(Wordings, ConnectedTime) {
  struct Case {
    double seconds;
    std::string text;
  };
  const Case cases[] = {
      {59, "just started"},
      {-600, "just started"},
      {60, std::string("for 1") + kNbsp + "min"},
      {3600, std::string("for 1") + kNbsp + "hr"},
      {80 * 60 + 59, std::string("for 1") + kNbsp + "hr," + kNbsp + "20" + kNbsp + "min"},
      {3 * 86400.0, std::string("for 72") + kNbsp + "hr"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.seconds);
    // The start is fixed at 1000, so the -600 row has a current time earlier than the start, as
    // after a clock change. It reads like a fresh connection instead of showing a negative time.
    EXPECT_EQ(Wording::duration(1000, 1000 + c.seconds), c.text);
  }
}

TEST_F(Wordings, FailuresScreenNotesAndPermissions) {
  // This failure shares a general sentence instead of having its own.
  EXPECT_EQ(Wording::message(ControlFailure::notSignedIn), "Something went wrong. Please try again.");
  EXPECT_EQ(Wording::message(ControlFailure::invalidCredentials), "That email or password is not right.");
  EXPECT_EQ(Wording::screenNote(ScreenState::awake), std::nullopt);
  // A symbol is returned even for the awake state, which has no note, so callers must go by the
  // note to decide whether to show anything.
  EXPECT_EQ(Wording::screenNoteSymbol(ScreenState::awake), "moon.zzz");
  EXPECT_EQ(Wording::screenNoteSymbol(ScreenState::locked), "lock.fill");
  // The last argument is the system version, which decides the pane's name: 27 and 26 give
  // different names for the same permission.
  EXPECT_EQ(Wording::permissionPending(PermissionKind::inputControl, PermissionGuide::RowState::missing, 27),
            "In Settings \u203A Device Control and Data Access, turn on \u201CHalvern Host\u201D.");
  EXPECT_EQ(Wording::permissionPending(PermissionKind::inputControl, PermissionGuide::RowState::missing, 26),
            "In Settings \u203A Accessibility, turn on \u201CHalvern Host\u201D.");
  // When the state is unknown the text explains what the permission is for instead of telling the
  // reader to turn it on.
  EXPECT_EQ(Wording::permissionPending(PermissionKind::localNetwork, PermissionGuide::RowState::unknown, 15),
            "Lets your devices on the same network connect straight to this Mac. Without it, they connect over the "
            "internet.");
  EXPECT_EQ(Wording::permissionCaption(PermissionGuide::RowState::needsRestart), "Restart Halvern to finish");
  const auto fixed = Wording::allFixedStrings();
  // Must hold before the list is indexed below. The positions matter too: a text inserted early in
  // the list moves the ones checked by number.
  ASSERT_EQ(fixed.size(), 20u);
  EXPECT_EQ(fixed[12], "Lets you use this Mac from a browser on any computer, at " + PlatformLinks::productionHost() +
                           ".");
  EXPECT_EQ(fixed[19], fixed[10]);
  EXPECT_EQ(Wording::signedInAs("ada@example.com"), "Signed in as ada@example.com");
}

// A device description wins over the name the viewer gave. Without one, the cleaned name is shown
// with its source added, unless a browser's name already contains a browser word such as Firefox.
// If cleaning leaves nothing, only the source remains.
TEST_F(Wordings, OriginPhrase) {
  struct Case {
    const char* name;
    ViewerKind kind;
    std::optional<std::string> deviceName;
    std::optional<DeviceInfo> device;
    std::string phrase;
  };
  const DeviceInfo appIphone{DeviceInfo::Kind::app, DeviceInfo::Platform::iphone, std::nullopt};
  const Case cases[] = {
      {"browser word in any case", ViewerKind::browser, std::string("Work FIREFOX"), std::nullopt, "Work FIREFOX"},
      {"browser, other name", ViewerKind::browser, std::string("Laptop"), std::nullopt,
       "Laptop \u00B7 from a web browser"},
      {"browser, no name", ViewerKind::browser, std::nullopt, std::nullopt, "From a web browser"},
      {"browser, old phrase", ViewerKind::browser, std::string("  Safari on an iPad\t"), std::nullopt,
       "Safari on an iPad"},
      {"app with description", ViewerKind::app, std::string("Ada's phone"), appIphone, "Halvern on iPhone"},
      {"app, spaces and tabs only", ViewerKind::app, std::string(" \t "), std::nullopt, "From the Halvern app"},
      {"app with name", ViewerKind::app, std::string("Ada's phone"), std::nullopt,
       "Ada's phone \u00B7 from the Halvern app"},
      // A viewer-given name cannot reorder or break the line.
      {"bidi override removed", ViewerKind::app, std::string("\u202Eenohp\u202C\n"), std::nullopt,
       "enohp \u00B7 from the Halvern app"},
      {"only controls", ViewerKind::app, std::string("\x1b\x07\u2066"), std::nullopt, "From the Halvern app"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ViewerInfo v;
    v.kind = c.kind;
    v.deviceName = c.deviceName;
    v.deviceInfo = c.device;
    EXPECT_EQ(Wording::origin(v), c.phrase);
  }
  // The ellipsis comes on top of the limit, and a name of exactly the limit is left whole.
  EXPECT_EQ(Wording::cleanName(std::string(200, 'x')), std::string(Wording::maxShownName, 'x') + "\u2026");
  EXPECT_EQ(Wording::cleanName(std::string(Wording::maxShownName, 'x')), std::string(Wording::maxShownName, 'x'));
  // The literal is split because "ab" would otherwise be read as further hex digits of the escape.
  EXPECT_EQ(Wording::cleanName("\xff" "ab"), "\uFFFD" "ab");  // invalid UTF-8 is repaired
  // The guest's address goes through the same cleaning as device names, and view permission
  // selects "can see" where control gives "is controlling".
  GuestInfo guest{"\u202Eevil@example.com", AccessPermission::view, {}, {}, {}};
  EXPECT_EQ(Wording::guestTitle(guest), "evil@example.com can see this screen");
}

// The first flag decides before anything else: when it is false there is nothing to do even though
// consent was granted. With it true, granted needs no action and denied leads to Settings. The
// undecided states lead to asking, until the third value is true with consent still notAsked; then
// asking brought no answer and Settings is the way on.
TEST_F(Wordings, RestartActionAndNote) {
  using C = AutomationConsent;
  struct Case {
    RemoteRestartStatus status;
    RestartAction action;
    std::string note;
  };
  const Case cases[] = {
      {{false, C::granted, std::nullopt}, RestartAction::none,
       "Your devices can't restart this Mac. If you allowed it before, Halvern stays listed in Automation in "
       "Settings."},
      {{true, C::granted, true}, RestartAction::none,
       "You can restart this Mac from your other devices. Apps with unsaved work can still stop it."},
      {{true, C::denied, true}, RestartAction::openSettings,
       "macOS doesn't let Halvern restart this Mac. In Settings, open Automation and turn on the switch under "
       "Halvern Host."},
      {{true, C::unknown, std::nullopt}, RestartAction::askMacOS,
       "macOS needs your OK before Halvern can restart this Mac."},
      {{true, C::notAsked, false}, RestartAction::askMacOS,
       "macOS needs your OK before Halvern can restart this Mac."},
      {{true, C::notAsked, true}, RestartAction::openSettings,
       "macOS didn't show its question. In Settings, open Automation and turn on the switch under Halvern Host. If "
       "it isn't listed there, turn this switch off and on again."},
  };
  for (size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(RestartWording::action(cases[i].status), cases[i].action);
    EXPECT_EQ(RestartWording::note(cases[i].status), cases[i].note);
    // Both helpers must agree with the action, so a row with no action needs both to be false.
    EXPECT_EQ(RestartWording::needsSettings(cases[i].status), cases[i].action == RestartAction::openSettings);
    EXPECT_EQ(RestartWording::canAskAgain(cases[i].status), cases[i].action == RestartAction::askMacOS);
  }
  EXPECT_EQ(RestartWording::allText().size(), 7u);
  EXPECT_EQ(RestartWording::askAgain(), "Allow\u2026");
}

// The flags stand for an update, the number and web access, in that order. Only the first word is
// capitalised, and web access alone reads "Web access on", while in a list it loses the "on".
TEST_F(Wordings, PanelSummary) {
  EXPECT_EQ(PanelWording::moreSummary(false, false, false), std::nullopt);
  EXPECT_EQ(PanelWording::moreSummary(false, false, true), "Web access on");
  EXPECT_EQ(PanelWording::moreSummary(true, false, true), "Update, web access");
  EXPECT_EQ(PanelWording::moreSummary(false, true, true), "Number, web access");
  const auto all = PanelWording::allText();
  // Guards the call to back(), and the last entry is expected to be the summary with all three
  // parts.
  ASSERT_EQ(all.size(), 18u);
  EXPECT_EQ(all.back(), "Update, number, web access");
  // Nested inside the fixture's English setting, it takes over for the rest of this test.
  HostLocalization::Override turkish("tr");
  EXPECT_EQ(PanelWording::moreSummary(true, true, false), "G\u00FCncelleme, numara");
}

TEST_F(Wordings, SettingsPanes) {
  // The same pane is titled differently for 26 and 27, in step with the permission hints.
  EXPECT_EQ(settingsPaneTitle(SettingsPane::inputControl, 26), "Accessibility");
  EXPECT_EQ(settingsPaneTitle(SettingsPane::inputControl, 27), "Device Control and Data Access");
  EXPECT_EQ(settingsPaneTitle(SettingsPane::screenRecording, 27), "Screen & System Audio Recording");
  for (SettingsPane p : {SettingsPane::screenRecording, SettingsPane::inputControl, SettingsPane::localNetwork,
                         SettingsPane::loginItems, SettingsPane::energy, SettingsPane::automation}) {
    const auto url = parseUrl(settingsPaneUrl(p));
    // An address that does not parse gives no value, so this has to pass before the scheme is
    // read.
    ASSERT_TRUE(url);
    EXPECT_EQ(url->scheme, "x-apple.systempreferences");
  }
}

// An override counts only in a development build. There it may be https with any host, or plain
// http if the host is localhost, a name ending in .localhost, or ::1. Whatever fails these rules
// falls back to the local address instead of raising an error.
TEST(PlatformLinks, BaseAndPages) {
  const std::string local = PlatformLinks::local();
  struct Case {
    const char* name;
    std::optional<std::string> override;
    bool development;
    std::string base;
  };
  const Case cases[] = {
      {"release ignores override", std::string("https://other.example"), false, PlatformLinks::production()},
      {"development, none", std::nullopt, true, local},
      {"https any host", std::string("https://staging.example.net/x"), true, "https://staging.example.net/x"},
      {"http localhost with port", std::string("http://localhost:5173"), true, "http://localhost:5173"},
      {"http .localhost", std::string("http://web.localhost"), true, "http://web.localhost"},
      {"http ::1", std::string("http://[::1]:8080"), true, "http://[::1]:8080"},
      {"http other host", std::string("http://example.net"), true, local},
      {"unparsable", std::string("http://exa mple"), true, local},
      {"no host", std::string("https:///path"), true, local},
      {"not a url", std::string("localhost"), true, local},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(PlatformLinks::base(c.override, c.development), c.base);
  }
  // With or without a slash at the end of the base, the result has exactly one before the hash.
  EXPECT_EQ(PlatformLinks::signUp("https://w.example/"), "https://w.example/#/signup");
  EXPECT_EQ(PlatformLinks::signUp("https://w.example"), "https://w.example/#/signup");
  EXPECT_EQ(PlatformLinks::connect("123456789", "https://w.example"), "https://w.example/#/connect/123456789");
  // A number containing a space is not put into the link; the base is returned alone.
  EXPECT_EQ(PlatformLinks::connect("12 3", "https://w.example"), "https://w.example");
  EXPECT_EQ(PlatformLinks::forgotPassword(), PlatformLinks::support());
  EXPECT_TRUE(PlatformLinks::support().ends_with("/support"));
  EXPECT_TRUE(parseUrl(PlatformLinks::local())->host->ends_with(".localhost"));
  // Expects the tests to be built as a release, where no override is reported either.
  EXPECT_FALSE(PlatformLinks::isDevelopmentBuild());
  EXPECT_EQ(PlatformLinks::developmentOverride(), std::nullopt);
}

// Every text in Turkish comes from the Turkish table; a text that reads the
// same in both languages is listed here.
TEST(Translations, EveryTextHasATurkishEntry) {
  // Passed on as a function, not as a finished list, because each text is fixed in the language in
  // force when it is made. Every call has to yield the same texts in the same order so that
  // results can be matched up.
  auto collect = [] {
    std::vector<std::string> all;
    auto add = [&](const std::vector<std::string>& more) { all.insert(all.end(), more.begin(), more.end()); };
    add(Wording::allFixedStrings());
    add(RestartWording::allText());
    add(PanelWording::allText());
    add(PowerWording::allText());
    for (auto s : {MenuScreen::starting(S::waiting), MenuScreen::starting(S::needsApproval),
                   MenuScreen::starting(S::broken), MenuScreen::starting(S::moveToApplications),
                   MenuScreen::starting(S::finishingUpdate), MenuScreen::starting(S::notResponding),
                   MenuScreen::signedOut(true), MenuScreen::signedOut(false),
                   MenuScreen::offline(MenuScreen::OfflineReason::noInternet),
                   MenuScreen::offline(MenuScreen::OfflineReason::serverUnreachable),
                   MenuScreen::error(AgentIssue::captureFailed), MenuScreen::error(AgentIssue::startFailed),
                   MenuScreen::error(AgentIssue::serverUnverified), MenuScreen::needsPermission(),
                   MenuScreen::connecting(), MenuScreen::ready(), MenuScreen::viewing(ViewerInfo{})}) {
      // Empty names and a default viewer keep user data out of the headings, leaving only text
      // that needs a translation.
      const auto h = Wording::heading(s, "", 0);
      all.push_back(h.title);
      all.push_back(h.detail);
    }
    // The bound is written by hand, as are those for the row states and platforms below. An
    // enumerator added at the end is not covered until its number is raised.
    for (int f = 0; f < 10; ++f) all.push_back(Wording::message(static_cast<ControlFailure>(f)));
    for (auto k : kAllPermissionKinds) {
      all.push_back(Wording::permissionTitle(k));
      all.push_back(Wording::permissionDetail(k));
      // Both versions are asked for because the hint can name a different pane in each.
      all.push_back(Wording::permissionHint(k, 26));
      all.push_back(Wording::permissionHint(k, 27));
    }
    all.push_back(Wording::permissionPending(PermissionKind::localNetwork, PermissionGuide::RowState::unknown, 15));
    for (int r = 0; r < 5; ++r) all.push_back(Wording::permissionCaption(static_cast<PermissionGuide::RowState>(r)));
    // The awake state has no note to dereference, so only the two states with a note appear here.
    all.push_back(*Wording::screenNote(ScreenState::locked));
    all.push_back(*Wording::screenNote(ScreenState::displayAsleep));
    // 600 seconds gives the form with minutes and one second gives "just started", which are
    // separate texts.
    all.push_back(Wording::duration(0, 600));
    all.push_back(Wording::duration(0, 1));
    all.push_back(Wording::signedInAs("a@b.c"));
    for (auto p : {SettingsPane::loginItems, SettingsPane::energy, SettingsPane::automation}) {
      all.push_back(settingsPaneTitle(p, 26));
    }
    // Each kind is asked twice, first without a name for the plain source and then with one for
    // the combined form. "Desk" contains no browser word, so the source is added for browsers as
    // well.
    for (ViewerKind k : {ViewerKind::app, ViewerKind::browser}) {
      ViewerInfo v;
      v.kind = k;
      all.push_back(Wording::origin(v));
      v.deviceName = "Desk";
      all.push_back(Wording::origin(v));
    }
    using P = DeviceInfo::Platform;
    for (int p = 0; p < 8; ++p) {
      all.push_back(DeviceWording::label({DeviceInfo::Kind::app, static_cast<P>(p), std::nullopt}));
      // One browser stands for the labels that name a browser; the next line covers those where it
      // is not known.
      all.push_back(DeviceWording::label({DeviceInfo::Kind::browser, static_cast<P>(p), DeviceInfo::Browser::edge}));
      all.push_back(DeviceWording::label({DeviceInfo::Kind::browser, static_cast<P>(p), std::nullopt}));
    }
    return all;
  };
  testing::expectTranslated(collect, "tr_TR");
}

}  // namespace
}  // namespace halvern::host_control
