/*
 * Builds the texts about other people using this Mac. Fixed texts sit in one table indexed by the
 * Fixed enum, while texts with a placeholder go through filled, which looks up the pattern and
 * then sets the value in. Longer lines are joined from smaller members: summaryLine uses
 * permissionName and shortDuration, and logLine uses decision, shortDuration and when. The current
 * time comes in as an argument and is not read from a clock here.
 */
#include "HostControl/AccessWording.hpp"

#include <array>
#include <cmath>

#include "HostControl/AccessCodeFormat.hpp"
#include "HostControl/ConnectionWording.hpp"
#include "HostControl/DeviceWording.hpp"
#include "HostControl/HostLocalization.hpp"
#include "HostControl/LocaleFormat.hpp"
#include "HostControl/PlatformLinks.hpp"
#include "HostControl/Wording.hpp"

namespace halvern::host_control {

namespace {
using L = HostLocalization;
// The spaces belong to the separator, so callers join their pieces without adding any.
constexpr std::string_view kDot = " \u00B7 ";

// The English text is also what the translation is looked up by, so rewording it changes the
// lookup too. The note goes along to the same lookup.
struct Entry {
  std::string_view english;
  std::string_view note;
};
// An entry's position is its Fixed value: Fixed::copy is 5 and finds "Copy". A new text therefore
// goes to the same place in the table and in the enum, and before the last entry, because
// connecting must stay last for the size check and for allFixedText.
constexpr Entry kFixed[] = {
    {"Access from Others", "Small heading of the menu section about other people asking to use this Mac"},
    {"This Mac's Halvern Number", "Label above this Mac's nine-digit number that others type to ask for access"},
    {"Others can ask for access with this number. You approve every time.", "Note under the number"},
    {"Getting this Mac's number\u2026", "In place of the number until it arrives"},
    {"Access requests are off", "Next to the dimmed number while the access-requests switch is off"},
    {"Copy", "Button that copies the number"},
    {"Copied", "The copy button right after the number was copied"},
    {"Share", "Button that offers the number to the share menu"},
    {"Allow access requests from others", "Switch: whether other people may ask to use this Mac"},
    {"Change number", "Button that gives this Mac a new number"},
    {"Change this Mac's number?", "Title of the confirmation before the number changes"},
    {"The old number stops working right away.", "Text of the confirmation before the number changes"},
    {"Change", "Confirms the change of number"},
    {"Cancel", "Dismisses a confirmation without doing anything"},
    {"Unblock", "Button that removes a person from the blocked people"},
    {"Recent Connections", "Section of who connected lately"},
    {"Email not verified", "Badge next to an email address nobody confirmed"},
    {"Allow control", "Request panel button: the person may use the mouse and keyboard"},
    {"Allow view only", "Request panel button: the person may only see the screen"},
    {"Deny", "Request panel button: refuse the request"},
    {"Block this person", "Panel link: refuse, and never show this person's requests again"},
    {"Report abuse", "Session-end panel link: report that this person misused the access"},
    {"Only allow people you know. Halvern never calls you to ask for access.",
     "Warning on the request panel against someone posing as support"},
    {"Didn't connect", "Request panel: the person was allowed but did not connect in time"},
    {"Answer on this Mac within a minute.", "Body of the notification about a new access request"},
    {"They can see your screen and use your mouse and keyboard.", "Request panel: what the person gets with control"},
    {"They can only see your screen.", "Request panel: what the person gets with view only"},
    {"Sound and what you copy are not shared unless you turn them on.",
     "Request panel: sound and clipboard stay off unless turned on during the session"},
    {"This person has never used this Mac before.", "Request panel: the person asking was never let in here"},
    {"Did someone call you claiming to be Apple, your bank, or Halvern?",
     "Question asked before control is given to someone new"},
    {"Apple, banks and Halvern never call to ask for access to your Mac.", "Under the question about a call"},
    {"Yes", "Answer to the question about a call"},
    {"No", "Answer to the question about a call"},
    {"Back", "Request panel: back from the question to the answers"},
    {"Share sound", "Switch on the guest banner: the person hears this Mac's sound"},
    {"Share what I copy", "Switch on the guest banner: what the user copies reaches the person"},
    {"If you didn't expect this, change this Mac's number.", "Session-end panel: advice after an unexpected session"},
    {"OK", "Closes the session-end panel"},
    {"This address has unusual characters.", "Request panel warning: the email holds characters outside plain Latin"},
    {"This account was created today.", "Request panel warning: the asker's account is less than a day old"},
    {"Only you can change this while someone else is connected",
     "Menu note while a person let in is connected: settings ignore clicks from afar"},
    {"Options", "Disclosure and button that show the extra choices"},
    {"Connecting\u2026", "Heading while this Mac is being made available online"},
};
// Stops the build when the table and the enum differ in length. Two swapped entries still pass, so
// the order has to be checked by eye.
static_assert(std::size(kFixed) == size_t(AccessWording::Fixed::connecting) + 1);


// The pattern is looked up with its %@ still in place and filled only afterwards. The lookup thus
// sees the same key for every value, and a translation can put the value where its grammar needs
// it.
std::string filled(std::string_view key, std::string_view note, std::string_view value) {
  return L::fill(L::localized(key, note), {value});
}
// A count below zero is shown as 0, so a countdown that has run past its end does not display a
// negative number.
std::string digits(int value) { return std::to_string(value < 0 ? 0 : value); }
}  // namespace

// Indexes the table without a range check, so the argument must be one of the declared Fixed
// values.
std::string AccessWording::text(Fixed which) {
  const Entry& e = kFixed[size_t(which)];
  return L::localized(e.english, e.note);
}

// The argument is not looked at: every GuestWarning gives this one text.
std::string AccessWording::warning(GuestWarning) {
  return L::localized("The screen was dimmed during the session. Halvern turned it back up.",
                      "Guest banner warning: the brightness went down during the session and was restored");
}

// These two names are looked up by a key of their own, with the English text passed separately.
// That keeps "Control" here apart from the lower-case "control" of the access log, which has the
// key log.control.
std::string AccessWording::permissionName(AccessPermission permission) {
  if (permission == AccessPermission::control) {
    return L::localized("permission.control", "Control", "What the person let in could do: use mouse and keyboard");
  }
  return L::localized("permission.view", "View only", "What the person let in could do: only see the screen");
}

std::string AccessWording::decision(AccessLogEntry::Decision decision) {
  using D = AccessLogEntry::Decision;
  static constexpr std::string_view note = "Inside an access-log line, lower case: what happened to the request";
  switch (decision) {
    case D::control: return L::localized("log.control", "control", note);
    case D::view: return L::localized("log.view", "view only", note);
    case D::deny: return L::localized("log.deny", "denied", note);
    case D::blocked: return L::localized("log.blocked", "blocked", note);
    case D::unavailable: return L::localized("log.unavailable", "came while the Mac was locked", note);
    case D::expired: return L::localized("log.expired", "no answer", note);
    case D::canceled: return L::localized("log.canceled", "withdrawn", note);
  }
  // Reached only by a value outside the enum, which gives an empty text. As the switch has no
  // default, compilers can warn when a new decision is left out.
  return {};
}

std::string AccessWording::blockedPeople(int count) {
  return filled("Blocked People (%@)", "Heading of the list of blocked people; the placeholder is their number",
                digits(count));
}
std::string AccessWording::secondsLeft(int seconds) {
  return filled("%@ s left", "Countdown on the request panel; the placeholder is the seconds", digits(seconds));
}
std::string AccessWording::canAnswerIn(int seconds) {
  return filled("You can allow in %@ s", "Request panel: the allow buttons turn on after a short wait",
                digits(seconds));
}
// The email comes from the person asking, so it is cleaned before it goes into the title.
std::string AccessWording::requestTitle(std::string_view email) {
  return filled("%@ wants to use this Mac", "Request panel and notification title; the placeholder is an email",
                Wording::cleanName(email));
}
std::string AccessWording::emergencyHint(std::string_view keys) {
  return filled("Press %@ to end at once", "Banner: the keys that end the guest's session at once", keys);
}
std::string AccessWording::sessionEnded(std::string_view email) {
  return filled("Session with %@ ended", "Notification after a guest's session ended; the placeholder is an email",
                Wording::cleanName(email));
}
std::string AccessWording::guestTitle(const GuestInfo& guest) { return Wording::guestTitle(guest); }

// The number appears in two forms: grouped for reading in the first line, and as passed in for the
// link. With "123456789" the line shows "123 456 789", while PlatformLinks::connect gets the nine
// digits without spaces.
std::string AccessWording::shareText(std::string_view code, std::string_view base) {
  return filled("My Halvern number: %@", "First line of the text shared with a friend; the placeholder is the number",
                AccessCodeFormat::grouped(code)) +
         "\n" + PlatformLinks::connect(code, base);
}

// Fills a temporary ViewerInfo so that Wording::origin can describe a device with no session
// behind it. The time passed in stands as the start of that made-up viewer.
std::string AccessWording::deviceLine(std::string_view deviceName, const std::optional<DeviceInfo>& deviceInfo,
                                      ViewerKind kind, Date now) {
  ViewerInfo viewer;
  viewer.kind = kind;
  viewer.since = now;
  viewer.deviceName = std::string(deviceName);
  viewer.deviceInfo = deviceInfo;
  return Wording::origin(viewer);
}

// A request from someone else is titled by email, one from the user's own device by the device.
// For the device the best description wins: the label from its device info, then its name if not
// empty, then a text made from the viewer kind alone.
std::string AccessWording::requestTitle(const PendingAccess& request, Date now) {
  if (!request.isOwnDevice()) return requestTitle(request.email);
  std::string device;
  if (request.deviceInfo) {
    device = DeviceWording::label(*request.deviceInfo);
  } else if (!request.deviceName.empty()) {
    device = request.deviceName;
  } else {
    ViewerInfo viewer;
    viewer.kind = request.kind;
    viewer.since = now;
    device = Wording::origin(viewer);
  }
  return ConnectionWording::requestTitle(device);
}

// Cuts to whole minutes and never rounds up: 150 seconds give 2 minutes, and 59 seconds give 0,
// which is then raised to 1.
std::string AccessWording::shortDuration(Date since, Date now) {
  double minutes = std::trunc((now - since) / 60);
  // Written as a negation so that NaN, for which every comparison is false, also becomes 1. An end
  // before the start gives a negative count and lands here too.
  if (!(minutes >= 1)) minutes = 1;
  // Beyond this the minute count times 60 leaves a signed 64-bit number.
  constexpr double kMaxMinutes = 153722867280912930.0;
  // Must come before the cast below, since converting a double that does not fit into int64_t is
  // undefined. An infinite span is cut to the limit here as well.
  if (minutes > kMaxMinutes) minutes = kMaxMinutes;
  return LocaleFormat::hoursMinutes(int64_t(minutes), L::locale());
}

std::string AccessWording::summaryLine(AccessPermission permission, Date since, Date ended) {
  return permissionName(permission) + std::string(kDot) + shortDuration(since, ended);
}

// Joins the cleaned email, the decision and the time of the request, as in "email · denied · today
// 10:30 AM". The duration goes before the time only if the session has both a start and an end; a
// refused request or a session still running has none.
std::string AccessWording::logLine(const AccessLogEntry& entry, Date now) {
  std::string line = Wording::cleanName(entry.email) + std::string(kDot) + decision(entry.decision);
  if (entry.started && entry.ended) line += std::string(kDot) + shortDuration(*entry.started, *entry.ended);
  return line + std::string(kDot) + when(entry.at, now);
}

// Compares calendar days, not elapsed hours: an entry from 23:59 seen at 00:01 already shows its
// day and month. The locale is read once so that the day check and the formatting use the same
// one.
std::string AccessWording::when(Date date, Date now) {
  const std::string locale = L::locale();
  if (LocaleFormat::sameDay(date, now, locale)) {
    return filled("today %@", "When an access-log entry happened today; the placeholder is the time",
                  LocaleFormat::shortTime(date, locale));
  }
  return LocaleFormat::dayMonthTime(date, locale);
}

std::vector<std::string> AccessWording::allFixedText() {
  std::vector<std::string> all;
  // Stops one short of the end to leave out connecting, so the 43 table entries give 42 texts.
  for (size_t i = 0; i + 1 < std::size(kFixed); ++i) all.push_back(text(Fixed(i)));
  all.push_back(warning(GuestWarning::brightnessRestored));
  all.push_back(permissionName(AccessPermission::control));
  all.push_back(permissionName(AccessPermission::view));
  // The bound is the number of decisions and must grow with the enum, or a new decision is missing
  // from the list.
  for (int d = 0; d < 7; ++d) all.push_back(decision(AccessLogEntry::Decision(d)));
  return all;
}

}  // namespace halvern::host_control
