/*
 * Supplies the fixed wording of the panel, the setup and settings windows and the menus, in the
 * user's language. A `Fixed` value is the index of its row in `kFixed`; `lookup` passes that row
 * to `HostLocalization`, and the methods for texts with a placeholder then fill in the values.
 * Setup step titles stand outside the table, in `stepTitle`. `allText` walks both sources, using
 * sample values where a text needs them. No translated text is kept here: each call looks it up
 * again.
 */
#include "HostControl/MenuWording.hpp"

#include <array>

#include "HostControl/HostLocalization.hpp"
#include "HostControl/LocaleFormat.hpp"

namespace halvern::host_control {

namespace {
using L = HostLocalization;
// One row of the table. The views point at string literals, which live as long as the program.
// Without a `key`, the English text itself is what the lookup goes by, so correcting even an
// apostrophe in it also changes what is looked up; the translations have to follow.
struct Entry {
  std::string_view english;
  std::string_view note;
  std::string_view key = {};  // a dotted key, where the text has one
};
// Rows must stand in the order of the `Fixed` enumerators, because the position is the only link
// between them. Long texts are split into adjacent literals, which the compiler joins. A stray
// comma between two halves would still compile, but shift the rest: the second half of a note
// would become the row's key. "Install" has a dotted key because `stepTitle` uses the same English
// word for a setup step, and the two need separate translations. Each "%@" takes one value when
// the text is filled.
constexpr Entry kFixed[] = {
    {"Available", "Status heading while this Mac can be connected to"},
    {"In use", "Large status while someone is connected to this Mac"},
    {"Offline", "Status heading while this Mac cannot be reached"},
    {"Not signed in", "Status while no account is signed in"},
    {"Sign-in ended", "Status when the account was signed out by itself"},
    {"Not in Applications", "Status while the application runs outside the Applications folder"},
    {"Waiting for Login Items", "Status while Login Items has yet to allow the application (the pane's name)"},
    {"Screen sharing is off", "Status while the system does not let the application show the screen"},
    {"Control is off", "Status while the system does not let the application use mouse and keyboard"},
    {"Allow control to use the mouse and keyboard from afar.", "Line under Control is off"},
    {"No internet connection. Halvern reconnects by itself.", "Line under Offline without internet"},
    {"Halvern can't be reached right now. It reconnects by itself.", "Line under Offline without the service"},
    {"Move Halvern to Applications to continue.", "Setup line while outside the Applications folder"},
    {"Allow Halvern in Login Items to continue.", "Setup line while Login Items has yet to allow it"},
    {"Sign in to make this Mac available.", "Setup line while signed out"},
    {"Your sign-in has ended. Sign in again.", "Setup line after the account was signed out by itself"},
    {"Allow screen sharing and control to finish.", "Setup line while permissions are missing"},
    {"Complete Setup", "Button that opens the setup window"},
    {"Get Help", "Link that opens the support page"},
    {"Settings\u2026", "Footer button that opens the settings window"},
    {"Halvern Number", "Panel row label before this Mac's number"},
    {"On", "State of a system setting: turned on"},
    {"Off", "State of a system setting: turned off"},
    {"Halvern can't start by itself", "Warning row: the system does not let the application start at login"},
    {"Open Halvern at login again", "Row after the application was removed from the login items"},
    {"Finish allowing Halvern", "Warning row: a permission is still missing"},
    {"Set Up Halvern", "Title of the setup window"},
    {"Move to Applications and Reopen", "Button that moves the application and opens it again"},
    {"Moving\u2026", "The move button while it works"},
    {"Drag Halvern into Applications", "Heading when the application could not move itself"},
    {"Halvern couldn't move itself. In the Finder windows that opened, drag \u201C%@\u201D into Applications, then "
     "open it from there.",
     "What to do when the application could not move itself; the placeholder is the application's name"},
    {"Show in Finder", "Button that shows the application and the Applications folder"},
    {"Allow Halvern to run in the background", "Heading of the setup step for Login Items"},
    {"Halvern needs to run in the background so you can reach this Mac at any time.",
     "Why the application must be allowed in Login Items"},
    {"Recommended", "Badge next to a permission the application works without but should have"},
    {"Open Settings Again", "Button that opens the same System Settings pane once more"},
    {"Step %@", "Spoken label of a numbered permission step; the placeholder is the number"},
    {"You're all set", "Heading of the last setup step"},
    {"You can connect to this Mac from your other devices.", "Line under You're all set"},
    {"Halvern lives in the menu bar at the top of the screen. Click its icon to see this Mac's status.",
     "Where the application's icon is"},
    {"Don't see it? The menu bar may be full. Quit an app with a menu bar icon to make room.",
     "Help when the menu bar icon is hidden"},
    {"This takes a few seconds.", "Line under the starting heading in the setup window"},
    {"Let\u2019s get Halvern ready", "Heading of the setup checklist window"},
    {"Reach this Mac from your iPhone, iPad or another Mac.", "Line under the setup heading"},
    {"Ready when your Mac starts", "Checklist row: Login Items has yet to allow the application"},
    {"Open", "Checklist row button that opens the right System Settings pane"},
    {"Continue", "Checklist row button that lets the system ask about the permission"},
    {"Turn on \u201C%@\u201D in this list", "Floating help next to System Settings; the placeholder is the "
                                             "application's name in the list"},
    {"Not in the list? Drag this icon into it.", "Floating help beside the application's icon"},
    {"Open Halvern on your iPhone to connect.", "Line under You're all set at the end of setup"},
    {"Halvern Settings", "Title of the settings window"},
    {"General", "Settings section: general switches"},
    {"Access", "Settings tab: asking before connecting, other people, web access"},
    {"About", "Settings tab: version and help"},
    {"Account", "Settings section: the account on this Mac"},
    {"People You Let In", "Settings section about access requests and this Mac's number"},
    {"This Mac", "Settings section above the Mac's name, startup and the screen to share"},
    {"Computer Name", "Settings row label: this Mac's name as others see it"},
    {"Nobody has connected yet.", "Empty state of the recent-connections tab"},
    {"Version %@ (%@)", "About tab; the placeholders are the short version and the build number"},
    {"Sign in to see this.", "Empty state of a settings section while signed out"},
    {"Halvern is getting ready.", "Detail under the heading while the application starts"},
    {"Signed in as", "Label before the account's email address in settings"},
    {"Signing out makes this Mac unavailable until you sign in again.", "Note under the sign-out button"},
    {"Copy Halvern number", "Spoken name of the copy button next to this Mac's number"},
    {"Someone is connected. You can move Halvern once they disconnect.",
     "Under the disabled move button while a device is connected"},
    {"A new version of Halvern is ready", "Title of the prompt after an update downloaded"},
    {"Install it now? Halvern opens again in a few seconds.", "Line under the update prompt's title"},
    {"Install Now", "Default button of the update prompt"},
    {"Later", "Update prompt button that asks again in about a day"},
    {"Update ready", "Panel row while a downloaded update waits"},
    {"Update ready. The device using this Mac stays connected.", "Update row while someone is connected"},
    {"Install", "Word at the end of the update-ready row; a click installs the update", "update.install"},
    {"Check for Updates\u2026", "Menu item, panel row and button that look for a newer version"},
    {"Edit", "Main menu: the Edit menu"},
    {"Undo", "Main menu item"},
    {"Redo", "Main menu item"},
    {"Cut", "Main menu item"},
    {"Copy", "Button that copies the number"},
    {"Paste", "Main menu item"},
    {"Select All", "Main menu item"},
    {"Window", "Main menu: the Window menu"},
    {"Close", "Main menu item that closes the window"},
    {"Minimize", "Main menu item that minimizes the window"},
};
// Stops the build when a row or an enumerator is added without the other, provided `menuMinimize`
// stays the last enumerator. It compares only the counts: two swapped rows pass and show each
// other's text, so check the order by hand.
static_assert(std::size(kFixed) == size_t(MenuWording::Fixed::menuMinimize) + 1);


// The index is not checked, so `which` must be a real enumerator. With a dotted key the English
// text moves to the second argument; without one it comes first and serves as the key as well.
std::string lookup(MenuWording::Fixed which) {
  const Entry& e = kFixed[size_t(which)];
  return e.key.empty() ? L::localized(e.english, e.note) : L::localized(e.key, e.english, e.note);
}
}  // namespace

std::string MenuWording::text(Fixed which) {
  switch (which) {
    case Fixed::moveManualBody: return moveManualBody();
    case Fixed::stepNumber: return stepNumber(1);
    case Fixed::helperTitle: return helperTitle("Halvern Host");
    case Fixed::version: return version("1.4", "212");
    default: return lookup(which);
  }
}

// The name is fixed here, so the instruction always names "Halvern Host", whatever the
// application's folder is called.
std::string MenuWording::moveManualBody() { return L::fill(lookup(Fixed::moveManualBody), {"Halvern Host"}); }

std::string MenuWording::stepNumber(int64_t number) {
  // The number is formatted before it is filled in, so that it has the digits of the same locale
  // as the text around it: 3 becomes "٣" in Egyptian Arabic.
  return L::fill(lookup(Fixed::stepNumber), {LocaleFormat::integer(number, L::locale())});
}

// The name goes in untranslated, as it has to match the entry the user looks for in the System
// Settings list.
std::string MenuWording::helperTitle(std::string_view name) { return L::fill(lookup(Fixed::helperTitle), {name}); }

std::string MenuWording::version(std::string_view shortVersion, std::string_view build) {
  // The order of the values matters: the short version comes first, then the build, which gives
  // "Version 1.4 (212)" in English.
  return L::fill(lookup(Fixed::version), {shortVersion, build});
}

std::string MenuWording::stepTitle(SetupStep step) {
  // Without a `default`, compilers can warn when a new step has no title. The empty string after
  // the switch is reached only by a value that is no enumerator. "Sign in" has a dotted key, so it
  // can be translated apart from other uses of the same words.
  switch (step) {
    case SetupStep::move: return L::localized("Install", "Setup step: put the application into Applications");
    case SetupStep::allowBackground:
      return L::localized("Allow in background", "Setup step: allow the application in Login Items");
    case SetupStep::signIn: return L::localized("setup.step.signIn", "Sign in", "Setup step: sign in to the account");
    case SetupStep::permissions:
      return L::localized("Permissions", "Setup step: allow screen sharing and control in System Settings");
    case SetupStep::done: return L::localized("Ready", "Setup step: everything is done");
  }
  return {};
}

// Lists the texts in table order, followed by the step titles in the order of `kAllSetupSteps`. It
// goes through `text`, so rows with placeholders come out filled with their samples.
std::vector<std::string> MenuWording::allText() {
  std::vector<std::string> all;
  for (size_t i = 0; i < std::size(kFixed); ++i) {
    const auto which = Fixed(i);
    // These four are left out of the list only; `text` still returns them when asked.
    if (which == Fixed::statusAvailable || which == Fixed::statusOffline || which == Fixed::startingPane ||
        which == Fixed::menuCopy) {
      continue;
    }
    all.push_back(text(which));
  }
  // A step missing from `kAllSetupSteps` would be missing from this list as well, even if
  // `stepTitle` has a title for it.
  for (SetupStep step : kAllSetupSteps) all.push_back(stepTitle(step));
  return all;
}

}  // namespace halvern::host_control
