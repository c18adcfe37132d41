/*
 * Builds the texts the menu-bar application shows, passing the English wording and a translator's
 * note through the localization lookup at each call. The upper functions return fixed labels; the
 * lower ones choose a text from a state and fill in names, addresses or times. heading() is the
 * main entry for the current screen and draws on guestTitle, turnOnHint and viewerLine, which in
 * turn joins origin and duration. Nothing is kept between calls, so the caller passes in the time
 * and the macOS version.
 */
#include "HostControl/Wording.hpp"

#include <cmath>

#include "HostControl/DeviceWording.hpp"
#include "HostControl/HostLocalization.hpp"
#include "HostControl/LocaleFormat.hpp"
#include "HostControl/PlatformLinks.hpp"
#include "HostControl/SettingsPane.hpp"

namespace halvern::host_control {

namespace {
using L = HostLocalization;
// Hands over only the English text and its note, without the separate key that origin() uses for
// its strings.
std::string text(std::string_view english, std::string_view note) { return L::localized(english, note); }
constexpr std::string_view kDot = " \u00B7 ";
}  // namespace

std::string Wording::emailLabel() { return text("Email", "Sign-in form: label of the email field"); }
std::string Wording::passwordLabel() { return text("Password", "Sign-in form: label of the password field"); }
std::string Wording::showPassword() { return text("Show password", "Sign-in form: button that shows the password"); }
std::string Wording::hidePassword() {
  return text("Hide password", "Sign-in form: button that hides the password again");
}
std::string Wording::signInButton() { return text("Sign In", "Sign-in form: the button that signs in"); }
std::string Wording::signingIn() { return text("Signing in\u2026", "The sign-in button while a sign-in runs"); }
std::string Wording::forgotPassword() {
  return text("Forgot password?", "Link under the password field; opens the forgot-password page");
}
std::string Wording::newToHalvern() { return text("New to Halvern?", "Question before the create-account link"); }
std::string Wording::createAccount() { return text("Create an account", "Link that opens the sign-up page"); }
std::string Wording::permissionButtonOpenSettings() {
  return text("Open Settings", "Permission row: opens the System Settings pane of the permission");
}
std::string Wording::permissionButtonRestart() {
  return text("Restart Halvern", "Button that restarts the application");
}
// Shares the permission button's text, so that the two restart buttons cannot drift apart.
std::string Wording::restart() { return permissionButtonRestart(); }
std::string Wording::browserAccess() {
  return text("Allow access from a web browser", "Switch: this Mac may be used from a web browser");
}
std::string Wording::browserAccessNote() {
  // The host is joined in before the lookup, so the lookup sees the finished sentence; a different
  // host makes a different string to look up.
  const std::string sentence =
      "Lets you use this Mac from a browser on any computer, at " + PlatformLinks::productionHost() + ".";
  return text(sentence, "Note under the browser-access switch; leave the web address unchanged");
}
std::string Wording::launchAtLogin() {
  return text("Open Halvern at login", "Switch: open the application when the user logs in");
}
std::string Wording::screenToShare() { return text("Screen to Share", "Label of the picker of the shared display"); }
std::string Wording::disconnect() {
  return text("Disconnect", "Button that ends the connection of the person using this Mac");
}
std::string Wording::signOut() { return text("Sign Out", "Button that signs out of the account"); }
std::string Wording::quit() { return text("Quit Halvern", "Button and menu item that quit the application"); }
std::string Wording::openLoginItems() {
  return text("Open Login Items", "Button that opens the Login Items pane of System Settings");
}

// Kept by hand: a new label without parameters has to be added here too. The list has one repeat,
// since restart() returns the same text as permissionButtonRestart(), so its size is not the
// number of distinct texts. Texts that depend on a state or a value, such as headings and
// captions, are not in it.
std::vector<std::string> Wording::allFixedStrings() {
  return {emailLabel(),     passwordLabel(),  showPassword(),  hidePassword(),
          signInButton(),   signingIn(),      forgotPassword(), newToHalvern(),
          createAccount(),  permissionButtonOpenSettings(), permissionButtonRestart(), browserAccess(),
          browserAccessNote(), launchAtLogin(), screenToShare(), disconnect(),
          signOut(),        quit(),           openLoginItems(), restart()};
}

// `pane` must already be in the user's language, as it goes into the sentence unchanged. The
// values follow the order of the placeholders, pane first and application second; with "Login
// Items" the hint starts "In Settings › Login Items, turn on".
std::string Wording::turnOnHint(std::string_view pane) {
  return L::fill(text("In Settings \u203A %@, turn on \u201C%@\u201D.",
                      "What to switch on; the first placeholder is a System Settings pane's name, the second the "
                      "application's name in that list"),
                 {pane, nameInSystemSettings});
}

// The address passes through cleanName, so it can neither reorder the heading nor stretch it
// beyond the name limit. Only the control permission gets the stronger sentence; whatever else the
// guest holds is described as seeing the screen.
std::string Wording::guestTitle(const GuestInfo& guest) {
  const std::string who = cleanName(guest.email);
  if (guest.permission == AccessPermission::control) {
    return L::fill(text("%@ is controlling this Mac", "Heading while a guest controls this Mac; the placeholder is "
                                                      "the guest's email address"),
                   {who});
  }
  return L::fill(text("%@ can see this screen", "Heading while a guest sees this screen; the placeholder is the "
                                                "guest's email address"),
                 {who});
}

// Tests the starting states first and then the alternatives of the screen one by one, returning at
// the first match. Available has no test of its own: it is what remains at the end. An alternative
// added to MenuScreen therefore needs a branch here, or this Mac would be announced as ready to
// connect to.
Wording::Heading Wording::heading(const MenuScreen& screen, std::string_view macName, Date now) {
  using S = MenuScreen::Starting;
  // Two routes lead to this text, a signed-out screen whose session ended and the signInExpired
  // issue, and both must read the same.
  auto signInAgain = [] {
    return Heading{text("Please sign in again", "Heading after the sign-in expired"),
                   text("Your sign-in has ended. Sign in to make this Mac available again.",
                        "Detail after the sign-in expired")};
  };
  if (const S* s = screen.startingCase()) {
    // Each case returns and there is no default. A new starting state without a case would leave
    // the switch, run through the checks below and could end up as Available.
    switch (*s) {
      case S::waiting:
        return {text("Starting\u2026", "Heading while the application starts"),
                text("Halvern is getting ready.", "Detail while the application starts")};
      case S::needsApproval:
        // Two lookups are nested here: the pane's name is localized first and then placed in the
        // localized hint.
        return {text("One more step", "Heading while Login Items must allow the application"),
                turnOnHint(text("Login Items", "Name of the Login Items pane of System Settings, as macOS names it"))};
      case S::broken:
        return {text("Halvern could not start", "Heading when the background part is missing"),
                text("Quit and open Halvern again. If this keeps happening, install Halvern again.",
                     "Detail when the background part is missing")};
      case S::moveToApplications:
        return {text("Move Halvern to Applications", "Heading when the application runs outside Applications"),
                text("Halvern works only from the Applications folder. It moves itself there and opens again.",
                     "Detail when the application runs outside Applications")};
      case S::finishingUpdate:
        return {text("Finishing the update", "Heading while an update completes"),
                text("This Mac stays available. Halvern finishes updating once nobody is connected.",
                     "Detail while an update completes")};
      case S::notResponding:
        return {text("Halvern isn\u2019t responding", "Heading when the background part does not answer"),
                text("Restart Halvern to make this Mac available again.",
                     "Detail when the background part does not answer")};
    }
  }
  if (const auto* out = std::get_if<MenuScreen::SignedOut>(&screen.value)) {
    if (out->sessionEnded) return signInAgain();
    return {text("Sign in to Halvern", "Heading while signed out"),
            text("Use your Halvern account to make this Mac available.", "Detail while signed out")};
  }
  if (const auto* viewer = std::get_if<ViewerInfo>(&screen.value)) {
    // Without guest details the title names nobody; the line below it still tells where the viewer
    // comes from and for how long.
    std::string title = viewer->guest ? guestTitle(*viewer->guest)
                                      : text("Someone is using this Mac", "Heading while a viewer is connected");
    return {std::move(title), viewerLine(*viewer, now)};
  }
  if (const auto* reason = std::get_if<MenuScreen::OfflineReason>(&screen.value)) {
    std::string title = text("Offline", "Heading while this Mac cannot be reached");
    // Both offline reasons share the title, and only the detail tells them apart. A reason other
    // than noInternet is described as a server that cannot be reached.
    if (*reason == MenuScreen::OfflineReason::noInternet) {
      return {std::move(title), text("This Mac has no internet connection. Halvern reconnects by itself.",
                                     "Detail while offline without internet")};
    }
    return {std::move(title), text("Can't connect to Halvern right now. This Mac will be available again as soon as "
                                   "it can.",
                                   "Detail while the account server cannot be reached")};
  }
  if (const auto* issue = std::get_if<AgentIssue>(&screen.value)) {
    switch (*issue) {
      case AgentIssue::signInExpired: return signInAgain();
      case AgentIssue::captureFailed:
        return {text("Can't share the screen", "Heading when the screen cannot be captured"),
                text("Halvern couldn't read this Mac's screen. Restart Halvern to try again.",
                     "Detail when the screen cannot be captured")};
      case AgentIssue::startFailed:
        return {text("Halvern ran into a problem", "Heading when part of the agent did not start"),
                text("Part of Halvern didn't start. Restart Halvern to try again.",
                     "Detail when part of the agent did not start")};
      case AgentIssue::serverUnverified:
        return {text("This Mac isn't accepting connections", "Heading when the server could not be verified"),
                text("To keep this Mac safe, Halvern stopped new connections. Update Halvern.",
                     "Detail when the server could not be verified")};
    }
  }
  // Only the kind of screen counts here; the heading does not say which permission is missing.
  // That is left to the row texts further down.
  if (std::holds_alternative<MenuScreen::NeedsPermission>(screen.value)) {
    return {text("Allow Halvern on this Mac", "Heading while a permission is missing"),
            text("A few quick steps so you can use this Mac from your other devices.",
                 "Detail while a permission is missing")};
  }
  if (std::holds_alternative<MenuScreen::Connecting>(screen.value)) {
    return {text("Connecting\u2026", "Heading while connecting to the account server"),
            text("Making this Mac available.", "Detail while connecting to the account server")};
  }
  // An empty name would leave the sentence without a subject, starting " is ready for you", so a
  // general name takes its place.
  const std::string name = macName.empty() ? text("This Mac", "Stands in for an empty computer name")
                                           : std::string(macName);
  return {text("Available", "Heading while this Mac can be connected to"),
          L::fill(text("%@ is ready for you to connect.", "Detail while available; the placeholder is the Mac's name"),
                  {name})};
}

// Gives each failure the user can act on its own advice. The three cases that break share the
// general text after the switch, which also covers a value outside the enum, so the result is
// never an empty message.
std::string Wording::message(ControlFailure failure) {
  switch (failure) {
    case ControlFailure::invalidCredentials:
      return text("That email or password is not right.", "Sign-in failure: wrong email or password");
    case ControlFailure::rateLimited:
      return text("Too many tries. Wait a few minutes and try again.", "Sign-in failure: too many attempts");
    case ControlFailure::offline: return text("This Mac has no internet connection.", "Sign-in failure: offline");
    case ControlFailure::serverUnreachable:
      return text("Halvern can't be reached right now. Try again in a moment.", "Sign-in failure: no server");
    case ControlFailure::macLimit:
      return text("This account already has as many Macs as it can hold. Remove one in the Halvern app, then try "
                  "again.",
                  "Sign-in failure: the account holds no more Macs");
    case ControlFailure::invalid:
      return text("Enter your email and your password.", "Sign-in failure: a field is empty");
    case ControlFailure::macIdentityChanged:
      return text("This Mac is already in your account with older details. Remove it from your account, then sign "
                  "in again.",
                  "Sign-in failure: this Mac's identity changed");
    case ControlFailure::notSignedIn:
    case ControlFailure::alreadySignedIn:
    case ControlFailure::internalError: break;
  }
  return text("Something went wrong. Please try again.", "Sign-in failure of any other kind");
}

std::string Wording::duration(Date since, Date now) {
  // Whole minutes, rounded toward zero: 59 seconds give 0 and 119 seconds give 1.
  const double minutes = std::trunc((now - since) / 60);
  // Written as a negated comparison so that a NaN also ends here, before the cast to an integer
  // below. A start time later than `now` gives a negative or zero count and reads as just started
  // too.
  if (!(minutes >= 1)) return text("just started", "How long someone has been connected: under a minute");
  std::string span = LocaleFormat::hoursMinutes(int64_t(minutes), L::locale());
  std::string spaced;
  // Non-breaking spaces keep a span such as "2 hr 5 min" on one line. Going byte by byte is sound
  // in UTF-8, because the value of a space never occurs inside a longer character. The space
  // between "for" and the span belongs to the template and can still break.
  for (char c : span) {
    if (c == ' ') {
      spaced += "\u00A0";
    } else {
      spaced += c;
    }
  }
  return L::fill(text("for %@", "How long someone has been connected; the placeholder is a span such as 5 min"),
                 {spaced});
}

// A browser viewer without a name, connected at 1000 and shown at 1030, gives "From a web browser
// · just started".
std::string Wording::viewerLine(const ViewerInfo& viewer, Date now) {
  return origin(viewer) + std::string(kDot) + duration(viewer.since, now);
}

// No value means there is nothing to add under the heading, which is the case for an awake screen.
std::optional<std::string> Wording::screenNote(ScreenState state) {
  switch (state) {
    case ScreenState::awake: return std::nullopt;
    case ScreenState::displayAsleep:
      return text("The screen is asleep. It wakes when you connect.", "Note under Available: the display sleeps");
    case ScreenState::locked:
      return text("The screen is locked. Unlock it from your device or at the Mac.",
                  "Note under Available: the screen is locked");
  }
  return std::nullopt;
}

// Has no answer of its own for an awake screen, which gets the moon like a sleeping display. Use
// the symbol only when screenNote() returned a text.
std::string Wording::screenNoteSymbol(ScreenState state) {
  return state == ScreenState::locked ? "lock.fill" : "moon.zzz";
}

std::string Wording::signedInAs(std::string_view email) {
  return L::fill(text("Signed in as %@", "Footer line; the placeholder is the account's email address"), {email});
}

// With no default in the switch, a compiler that checks enum switches can point out a kind added
// later; until it has a case, its title would be empty.
std::string Wording::permissionTitle(PermissionKind kind) {
  switch (kind) {
    case PermissionKind::screenRecording:
      return text("Show this Mac's screen", "Permission row title: screen recording");
    case PermissionKind::inputControl: return text("Control this Mac", "Permission row title: input control");
    case PermissionKind::localNetwork: return text("Nearby Devices", "Permission row title: local network");
  }
  return {};
}

std::string Wording::permissionDetail(PermissionKind kind) {
  switch (kind) {
    case PermissionKind::screenRecording:
      return text("Lets you see this Mac's screen on your other devices.", "Permission row detail: screen recording");
    case PermissionKind::inputControl:
      return text("Lets you use this Mac's mouse and keyboard from your other devices.",
                  "Permission row detail: input control");
    case PermissionKind::localNetwork:
      // Also the opening sentence of the text in permissionPending(), so a change of wording
      // belongs in both places.
      return text("Lets your devices on the same network connect straight to this Mac.",
                  "Permission row detail: local network");
  }
  return {};
}

// The local network is the last branch of the choice, not a tested one, so a new permission kind
// would be sent to that pane unless it is added here. The version goes along because the pane's
// title is looked up for a given macOS release.
std::string Wording::permissionHint(PermissionKind kind, int osMajorVersion) {
  const SettingsPane pane = kind == PermissionKind::screenRecording ? SettingsPane::screenRecording
                            : kind == PermissionKind::inputControl  ? SettingsPane::inputControl
                                                                    : SettingsPane::localNetwork;
  return turnOnHint(settingsPaneTitle(pane, osMajorVersion));
}

// A local-network permission in the unknown state gets an explanation instead of an instruction to
// turn on a switch. Every other pair gets the Settings hint, even a granted one, so the caller
// decides whether a row still needs this text.
std::string Wording::permissionPending(PermissionKind kind, PermissionGuide::RowState state, int osMajorVersion) {
  if (kind == PermissionKind::localNetwork && state == PermissionGuide::RowState::unknown) {
    return text("Lets your devices on the same network connect straight to this Mac. Without it, they connect over "
                "the internet.",
                "Local-network row before macOS asked");
  }
  return permissionHint(kind, osMajorVersion);
}

// Depends on the state alone, so the wording has to fit each permission kind.
std::string Wording::permissionCaption(PermissionGuide::RowState state) {
  using R = PermissionGuide::RowState;
  switch (state) {
    case R::granted: return text("Allowed", "Permission row caption: granted");
    case R::missing: return text("Not allowed yet", "Permission row caption: missing");
    case R::waiting: return text("Waiting for you in Settings", "Permission row caption: the user is in Settings");
    case R::needsRestart: return text("Restart Halvern to finish", "Permission row caption: a restart is needed");
    case R::unknown: return text("Not checked yet", "Permission row caption: not known yet");
  }
  return {};
}

}  // namespace halvern::host_control
