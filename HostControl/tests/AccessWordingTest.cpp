/*
 * Pins the sentences that the access, connection and menu wording functions return, in English by
 * default and in Turkish where a test overrides the language. The checks cover how values are
 * worked into the text: clamped counts, grouped digits, durations, and which name a title picks.
 * The last test runs the three families through one shared translation check, so a text added to
 * their fixed lists is covered there with no change here.
 */
#include <gtest/gtest.h>

#include <ctime>

#include "HostControl/AccessWording.hpp"
#include "HostControl/ConnectionWording.hpp"
#include "HostControl/HostLocalization.hpp"
#include "HostControl/MenuWording.hpp"
#include "HostControl/tests/TranslationCheck.hpp"

namespace halvern::host_control {
namespace {

using D = AccessLogEntry::Decision;

class AccessTexts : public ::testing::Test {
 protected:
  // Lives as long as the test, so the expected English does not depend on the machine's language;
  // a Turkish override declared inside a test takes over from this one.
  HostLocalization::Override english_{"en_US"};
};

// Seconds since 1970 of a local wall-clock time.
double local(int year, int month, int day, int hour, int minute, int second = 0) {
  std::tm t{};
  t.tm_year = year - 1900;
  t.tm_mon = month - 1;
  t.tm_mday = day;
  t.tm_hour = hour;
  t.tm_min = minute;
  t.tm_sec = second;
  // -1 lets mktime work out whether summer time applies on that date; a fixed value could shift
  // the result by an hour.
  t.tm_isdst = -1;
  return double(std::mktime(&t));
}

TEST_F(AccessTexts, CountsAndNames) {
  // Negative counts are shown as 0, so a timer that has run past its end does not read "-3 s".
  EXPECT_EQ(AccessWording::secondsLeft(-3), "0 s left");
  EXPECT_EQ(AccessWording::canAnswerIn(-1), "You can allow in 0 s");
  EXPECT_EQ(AccessWording::blockedPeople(0), "Blocked People (0)");
  EXPECT_EQ(AccessWording::emergencyHint(AccessWording::emergencyShortcut), "Press \u2303\u2325\u2318X to end at once");
  EXPECT_EQ(AccessWording::sessionEnded("ada@example.com"), "Session with ada@example.com ended");
  // The right-to-left override U+202E is dropped from the address; left in, it would make the text
  // after it display reversed.
  EXPECT_EQ(AccessWording::requestTitle("\u202Eada@example.com"), "ada@example.com wants to use this Mac");
  // Nine digits are grouped in threes for reading while the link keeps them unbroken; the
  // five-digit number below is left ungrouped.
  EXPECT_EQ(AccessWording::shareText("123456789", "https://w.example"),
            "My Halvern number: 123 456 789\nhttps://w.example/#/connect/123456789");
  EXPECT_EQ(AccessWording::shareText("12345", "https://w.example"),
            "My Halvern number: 12345\nhttps://w.example/#/connect/12345");
  EXPECT_EQ(AccessWording::permissionName(AccessPermission::view), "View only");
  EXPECT_EQ(AccessWording::decision(D::unavailable), "came while the Mac was locked");
  const auto all = AccessWording::allFixedText();
  // ASSERT rather than EXPECT: a shorter list must stop the test before index 51 is read. The
  // indexes also pin the order, so inserting a text moves the ones after it.
  ASSERT_EQ(all.size(), 52u);
  EXPECT_EQ(all[0], "Access from Others");
  EXPECT_EQ(all[42], "The screen was dimmed during the session. Halvern turned it back up.");
  EXPECT_EQ(all[51], "withdrawn");
  EXPECT_EQ(AccessWording::text(AccessWording::Fixed::connecting), "Connecting\u2026");
}

TEST_F(AccessTexts, Durations) {
  struct Case {
    double seconds;
    std::string text;
  };
  // Whole minutes are rounded down with a floor of one: 119 s is 1 min, and so are 30 s and -50 s.
  // Zero minutes are left out after hours, and hours are not turned into days: 25 * 3600 s is 25
  // hr.
  const Case cases[] = {{30, "1 min"}, {119, "1 min"}, {-50, "1 min"}, {3600, "1 hr"}, {25 * 3600, "25 hr"},
                        {80 * 60, "1 hr, 20 min"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.seconds);
    EXPECT_EQ(AccessWording::shortDuration(100, 100 + c.seconds), c.text);
  }
  EXPECT_EQ(AccessWording::summaryLine(AccessPermission::control, 0, 300), "Control \u00B7 5 min");
  // Such a value fits no integer type, so the conversion to minutes must be bounded; the wording
  // itself is left open.
  EXPECT_FALSE(AccessWording::shortDuration(0, 1e300).empty());  // far beyond any real session
}

TEST_F(AccessTexts, WhenAndLogLines) {
  const double now = local(2026, 6, 10, 15, 0);
  const std::string today = AccessWording::when(local(2026, 6, 10, 10, 30), now);
  // The start and the "AM" are checked apart, so the kind of space between them may vary.
  EXPECT_TRUE(today.starts_with("today 10:30")) << today;
  EXPECT_NE(today.find("AM"), std::string::npos) << today;
  // Only 90 seconds lie between the two times, but midnight does too: "today" goes by calendar
  // day, not by elapsed hours.
  const std::string yesterday = AccessWording::when(local(2026, 6, 9, 23, 59), local(2026, 6, 10, 0, 0, 30));
  EXPECT_FALSE(yesterday.starts_with("today")) << yesterday;
  EXPECT_NE(yesterday.find("Jun"), std::string::npos) << yesterday;
  EXPECT_NE(yesterday.find("9"), std::string::npos) << yesterday;
  EXPECT_NE(yesterday.find("11:59"), std::string::npos) << yesterday;

  AccessLogEntry entry;
  entry.at = local(2026, 6, 10, 10, 30);
  entry.email = "ada@example.com";
  entry.decision = D::view;
  const std::string three = AccessWording::logLine(entry, now);
  EXPECT_EQ(three, "ada@example.com \u00B7 view only \u00B7 " + today);
  entry.started = entry.at;
  EXPECT_EQ(AccessWording::logLine(entry, now), three);  // no end: still three parts
  // 600 s gives the 10 min part, which needs both started and ended.
  entry.ended = entry.at + 600;
  EXPECT_EQ(AccessWording::logLine(entry, now), "ada@example.com \u00B7 view only \u00B7 10 min \u00B7 " + today);
  HostLocalization::Override turkish("tr_TR");
  EXPECT_TRUE(AccessWording::when(local(2026, 6, 10, 10, 30), now).starts_with("bug\u00FCn 10:30"));
}

TEST_F(AccessTexts, RequestTitles) {
  PendingAccess other;
  other.email = "bob@example.com";
  other.deviceName = "Bob's iPad";
  EXPECT_EQ(AccessWording::requestTitle(other, 0), "bob@example.com wants to use this Mac");
  PendingAccess own = other;
  own.ownDevice = true;
  EXPECT_EQ(AccessWording::requestTitle(own, 0), "Bob's iPad wants to connect to this Mac");
  // Device info wins over the name, which still says "Bob's iPad"; with both gone, the viewer kind
  // supplies the words.
  own.deviceInfo = DeviceInfo{DeviceInfo::Kind::browser, DeviceInfo::Platform::mac, DeviceInfo::Browser::safari};
  EXPECT_EQ(AccessWording::requestTitle(own, 0), "Safari on a Mac wants to connect to this Mac");
  own.deviceInfo.reset();
  own.deviceName.clear();
  own.kind = ViewerKind::browser;
  EXPECT_EQ(AccessWording::requestTitle(own, 0), "From a web browser wants to connect to this Mac");
  EXPECT_EQ(AccessWording::deviceLine("Desk", std::nullopt, ViewerKind::app, 0), "Desk \u00B7 from the Halvern app");
}

// The English checks must stay above the Turkish override, which holds to the end of the test.
TEST_F(AccessTexts, ConnectionTexts) {
  EXPECT_EQ(ConnectionWording::requestTitle(""), " wants to connect to this Mac");
  EXPECT_EQ(ConnectionWording::historyApproved("Desk"), "Desk was allowed to connect");
  EXPECT_EQ(ConnectionWording::yourAccount("a@b.c"), "Signed in to your account (a@b.c)");
  EXPECT_EQ(ConnectionWording::allFixedText().size(), 8u);
  // One table entry for both "Recent Connections".
  HostLocalization::Override turkish("tr");
  EXPECT_EQ(ConnectionWording::historyTitle(), AccessWording::text(AccessWording::Fixed::recentAccess));
  EXPECT_EQ(ConnectionWording::historyTitle(), "Son Ba\u011Flant\u0131lar");
}

TEST_F(AccessTexts, MenuTexts) {
  using F = MenuWording::Fixed;
  EXPECT_EQ(MenuWording::stepNumber(1), "Step 1");
  // The thousands separator follows the language: 1,234 here, 1.234 under Turkish below.
  EXPECT_EQ(MenuWording::stepNumber(1234), "Step 1,234");
  EXPECT_EQ(MenuWording::version("1.4", "212"), "Version 1.4 (212)");
  EXPECT_EQ(MenuWording::helperTitle("Halvern Host"), "Turn on \u201CHalvern Host\u201D in this list");
  EXPECT_EQ(MenuWording::moveManualBody(),
            "Halvern couldn't move itself. In the Finder windows that opened, drag \u201CHalvern Host\u201D into "
            "Applications, then open it from there.");
  EXPECT_EQ(MenuWording::text(F::updateInstall), "Install");
  EXPECT_EQ(MenuWording::stepTitle(SetupStep::move), "Install");
  EXPECT_EQ(MenuWording::stepTitle(SetupStep::signIn), "Sign in");
  const auto all = MenuWording::allText();
  ASSERT_EQ(all.size(), 85u);
  EXPECT_EQ(all.front(), "In use");
  EXPECT_EQ(all.back(), "Ready");
  HostLocalization::Override turkish("tr_TR");
  // The step "Install" and the update word "Install" are separate entries.
  EXPECT_NE(MenuWording::text(F::updateInstall), MenuWording::stepTitle(SetupStep::move));
  EXPECT_EQ(MenuWording::stepNumber(1234), "Ad\u0131m 1.234");
}

// Every text of these families comes from the Turkish table.
TEST(Translations, AccessMenuAndConnectionTextsInTurkish) {
  // Handed over as a function, so the texts are built when the helper calls it, under the language
  // in force then.
  auto collect = [] {
    std::vector<std::string> all = AccessWording::allFixedText();
    auto add = [&](const std::vector<std::string>& more) { all.insert(all.end(), more.begin(), more.end()); };
    add(MenuWording::allText());
    add(ConnectionWording::allFixedText());
    for (auto w : {MenuWording::Fixed::statusAvailable, MenuWording::Fixed::statusOffline,
                   MenuWording::Fixed::startingPane, MenuWording::Fixed::menuCopy}) {
      all.push_back(MenuWording::text(w));
    }
    all.push_back(AccessWording::text(AccessWording::Fixed::connecting));
    all.push_back(ConnectionWording::previewTakenNow());
    all.push_back(ConnectionWording::yourAccount("a@b.c"));
    all.push_back(ConnectionWording::requestTitle("D"));
    all.push_back(ConnectionWording::historyRefused("D"));
    all.push_back(ConnectionWording::historyApproved("D"));
    all.push_back(ConnectionWording::historyPreviewed("D"));
    all.push_back(ConnectionWording::notifyConnected("D"));
    all.push_back(AccessWording::blockedPeople(2));
    all.push_back(AccessWording::secondsLeft(2));
    all.push_back(AccessWording::canAnswerIn(2));
    all.push_back(AccessWording::requestTitle("a@b.c"));
    all.push_back(AccessWording::emergencyHint("X"));
    all.push_back(AccessWording::sessionEnded("a@b.c"));
    all.push_back(AccessWording::shareText("123456789", "https://w.example"));
    // Equal times fall on the same day, so this yields the "today" form.
    all.push_back(AccessWording::when(1000, 1000));
    return all;
  };
  testing::expectTranslated(collect, "tr");
}

}  // namespace
}  // namespace halvern::host_control
