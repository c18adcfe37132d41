/*
 * Tests the guards in front of a remotely requested restart and the reports that tell the other
 * side when a restart is possible. A request passes the switch, the console session, a 600 s
 * cooldown and the system's consent before it is recorded and then sent. One fake plays both the
 * consent source and the sender, and times are passed in as microseconds, so nothing depends on
 * the real clock. The reporter tests add a virtual queue, whose time also drives the wall clock,
 * to check that a new report follows when the cooldown ends.
 */
#include "agent/services/RemoteRestarter.hpp"

#include <gtest/gtest.h>

#include "agent/services/RestartReporter.hpp"
#include "agent/services/tests/VirtualScheduler.hpp"

namespace halvern::agent::services {
namespace {

using host_control::AutomationConsent;
using Outcome = RemoteRestarter::Outcome;
using Ignored = RemoteRestarter::Ignored;
constexpr uint64_t kSecond = 1'000'000;
constexpr uint64_t kNow = 1'800'000'000 * kSecond;

struct FixedRestart final : AutomationConsentSource, RestartSender {
  // Questions that may prompt the user and silent reads are counted apart, so a test can prove
  // that no prompt was raised.
  AutomationConsent consent(bool askIfNeeded) override {
    (askIfNeeded ? asked : read)++;
    return answer;
  }
  int32_t sendRestart() override {
    ++sends;
    // Runs while handleRequest is still waiting for the sender, which lets a test make a second
    // request from inside the first.
    if (onSend) onSend();
    return status;
  }
  AutomationConsent answer = AutomationConsent::granted;
  int32_t status = 0;
  int asked = 0, read = 0, sends = 0;
  std::function<void()> onSend;
};

class RemoteRestarterTest : public ::testing::Test {
 protected:
  // The fake is passed twice, once for each of its roles. The restarter keeps using the same
  // object, so a test can change its answer or status after this call.
  std::unique_ptr<RemoteRestarter> make(bool allowed, bool console, std::optional<uint64_t> lastSent) {
    return std::make_unique<RemoteRestarter>(allowed, fixed_, fixed_, console, lastSent, log_);
  }
  FixedRestart fixed_;
  std::shared_ptr<base::CapturingLogSink> log_ = std::make_shared<base::CapturingLogSink>();
};

TEST_F(RemoteRestarterTest, GuardsInOrder) {
  struct Case {
    const char* name;
    bool allowed, console;
    std::optional<uint64_t> lastSent;
    AutomationConsent consent;
    Outcome outcome;
    const char* log;
  };
  // The first case fails every guard at once and must name the switch; the later ones break one
  // guard at a time. The cooldown ends at exactly 600 s: 599 s is too soon, 600 s is sent.
  const Case cases[] = {
      {"switch off beats everything", false, false, kNow, AutomationConsent::denied,
       Outcome::ignoredBecause(Ignored::switchOff), "restart request ignored: the switch is off"},
      {"another session", true, false, std::nullopt, AutomationConsent::granted,
       Outcome::ignoredBecause(Ignored::otherSession), "restart request ignored: another user session is on the screen"},
      {"599 s after the last", true, true, kNow - 599 * kSecond, AutomationConsent::granted,
       Outcome::ignoredBecause(Ignored::tooSoon), "restart request ignored: too soon after the last remote restart"},
      {"not asked", true, true, std::nullopt, AutomationConsent::notAsked, Outcome::ignoredBecause(Ignored::notPermitted),
       "restart request ignored: macOS does not allow it (notAsked)"},
      {"unknown", true, true, std::nullopt, AutomationConsent::unknown, Outcome::ignoredBecause(Ignored::notPermitted),
       "restart request ignored: macOS does not allow it (unknown)"},
      {"exactly 600 s after the last", true, true, kNow - 600 * kSecond, AutomationConsent::granted, Outcome::sent(),
       "restart requested from macOS"},
      // A last restart in the future counts as now: blocked for 600 s, not for ever.
      {"last restart in the future", true, true, kNow + 100'000 * kSecond, AutomationConsent::granted,
       Outcome::ignoredBecause(Ignored::tooSoon), "restart request ignored: too soon after the last remote restart"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    log_->clear();
    // The fixture is shared by the cases, so the counters have to start from zero again.
    fixed_ = FixedRestart{};
    fixed_.answer = c.consent;
    auto restarter = make(c.allowed, c.console, c.lastSent);
    EXPECT_EQ(restarter->handleRequest(kNow), c.outcome);
    EXPECT_EQ(fixed_.sends, c.outcome == Outcome::sent() ? 1 : 0);
    // With the switch off the consent source is not touched at all, not even for a silent read.
    if (!c.allowed) {
      EXPECT_EQ(fixed_.read + fixed_.asked, 0);
    }
    const auto messages = log_->messages("restart");
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0], c.log);
  }
}

TEST_F(RemoteRestarterTest, FutureLastRestartUnblocksAfterTheCooldown) {
  auto restarter = make(true, true, kNow + 100'000 * kSecond);
  EXPECT_EQ(restarter->handleRequest(kNow).kind, Outcome::Kind::ignored);
  // This time is still before the stored last restart, yet the request passes. The first request
  // must therefore have pinned the future time to kNow; if it were only treated as now on each
  // call, the restart would stay blocked until that time had passed.
  EXPECT_EQ(restarter->handleRequest(kNow + 600 * kSecond), Outcome::sent());
}

TEST_F(RemoteRestarterTest, RecordingAndFailures) {
  auto restarter = make(true, true, std::nullopt);
  std::vector<uint64_t> recorded;
  bool saved = false;
  // The callback says whether the time was kept, and it runs before the send. The flag is captured
  // by reference, so the test can switch from failure to success later.
  restarter->setRecord([&](uint64_t t) {
    recorded.push_back(t);
    return saved;
  });
  // A record that cannot be kept: nothing sent, no cooldown.
  EXPECT_EQ(restarter->handleRequest(kNow), Outcome::failedWith(-36));
  EXPECT_EQ(fixed_.sends, 0);
  // No refresh was made here: the consent read by handleRequest is what allows a yes. It also
  // shows that the refused record left no cooldown behind.
  EXPECT_TRUE(restarter->availability(kNow).canRestart);

  // A failed delivery keeps the cooldown.
  saved = true;
  fixed_.status = -5;
  EXPECT_EQ(restarter->handleRequest(kNow), Outcome::failedWith(-5));
  // Both attempts reached the callback, including the one whose record was refused.
  EXPECT_EQ(recorded, (std::vector<uint64_t>{kNow, kNow}));
  // The end is counted from the attempt, kNow + 600 s, and not from the moment of the question.
  EXPECT_EQ(restarter->availability(kNow + kSecond),
            (RemoteRestarter::Availability{false, kNow + 600 * kSecond}));
  EXPECT_EQ(restarter->handleRequest(kNow + kSecond), Outcome::ignoredBecause(Ignored::tooSoon));
  EXPECT_EQ(log_->messages("restart")[1], "restart request not delivered: -5");
}

// Without a callback there is nothing to fail, and the time held in memory is enough to block the
// next request.
TEST_F(RemoteRestarterTest, NoRecordStillStartsTheCooldown) {
  auto restarter = make(true, true, std::nullopt);
  EXPECT_EQ(restarter->handleRequest(kNow), Outcome::sent());
  EXPECT_EQ(restarter->handleRequest(kNow + kSecond), Outcome::ignoredBecause(Ignored::tooSoon));
}

TEST_F(RemoteRestarterTest, OverlappingRequestIsIgnoredSilently) {
  auto restarter = make(true, true, std::nullopt);
  std::optional<Outcome> inner;
  // The inner request comes 700 s later, so the cooldown cannot be what stops it. Only the send
  // still in progress can.
  fixed_.onSend = [&] { inner = restarter->handleRequest(kNow + 700 * kSecond); };
  EXPECT_EQ(restarter->handleRequest(kNow), Outcome::sent());
  EXPECT_EQ(inner, Outcome::ignoredBecause(Ignored::notPermitted));
  EXPECT_EQ(fixed_.sends, 1);
}

TEST_F(RemoteRestarterTest, AvailabilityNeedsEveryGuard) {
  auto restarter = make(true, true, kNow - 10 * kSecond);
  EXPECT_EQ(restarter->availability(kNow), RemoteRestarter::Availability{});  // consent still unknown
  // Availability works from the consent last read and does not ask for it itself, so it stays
  // empty until this call.
  restarter->refresh();
  // The last restart was 10 s ago, so 590 s of the 600 remain.
  EXPECT_EQ(restarter->availability(kNow), (RemoteRestarter::Availability{false, kNow + 590 * kSecond}));
  // When a guard other than the cooldown fails, no end time is given either, since waiting would
  // not help.
  restarter->setConsoleUser(false);
  EXPECT_EQ(restarter->availability(kNow), RemoteRestarter::Availability{});
  restarter->setConsoleUser(true);
  restarter->setAllowed(false);
  EXPECT_EQ(restarter->availability(kNow), RemoteRestarter::Availability{});
}

TEST_F(RemoteRestarterTest, StatusAndConsentQuestions) {
  auto restarter = make(false, true, std::nullopt);
  std::vector<host_control::RemoteRestartStatus> changes;
  restarter->setOnChange([&](const host_control::RemoteRestartStatus& s) { changes.push_back(s); });
  restarter->askConsent();  // switch off: nothing asked
  EXPECT_EQ(fixed_.asked, 0);
  restarter->setAllowed(true);
  fixed_.answer = AutomationConsent::notAsked;
  restarter->askConsent();
  EXPECT_EQ(restarter->status(), (host_control::RemoteRestartStatus{true, AutomationConsent::notAsked, true}));
  EXPECT_EQ(log_->messages("restart").back(), "asked macOS for the restart permission: notAsked");
  restarter->refresh();  // unchanged: no notification, unanswered kept
  // The two changes are the switch going on and the unanswered question. The later total of five
  // adds switch off, switch on and the granted consent.
  EXPECT_EQ(changes.size(), 2u);
  // Switching off also forgets that a question went unanswered, so it does not show up again when
  // the switch returns.
  restarter->setAllowed(false);
  EXPECT_EQ(restarter->status().unanswered, std::nullopt);
  restarter->setAllowed(true);
  EXPECT_EQ(fixed_.asked, 1);  // turning it on asks nothing by itself
  fixed_.answer = AutomationConsent::granted;
  restarter->refresh();
  EXPECT_EQ(restarter->status(), (host_control::RemoteRestartStatus{true, AutomationConsent::granted, std::nullopt}));
  EXPECT_EQ(changes.size(), 5u);
}

TEST(RestartInfoTest, Object) {
  // Values that are not known are left out of the object instead of being written as null.
  EXPECT_EQ(RestartInfo{}.object().dump(), R"({"canRestart":false})");
  // 12:00:00.2 is announced as 12:00:01.
  const uint64_t noonish = 1'798'372'800ull * 1'000'000 + 200'000;
  EXPECT_EQ((RestartInfo{false, true, noonish}.object().dump()),
            R"({"availableAt":"2026-12-27T12:00:01Z","canRestart":false,"fileVault":true})");
  // A whole second is kept; only a fraction is rounded up. Rounding down would announce a moment
  // at which the restart is still blocked.
  EXPECT_EQ(isoSecondsCeiling(1'798'372'800ull * 1'000'000), "2026-12-27T12:00:00Z");
}

class RestartReporterTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fixed_.answer = AutomationConsent::granted;
    restarter_ = std::make_shared<RemoteRestarter>(true, fixed_, fixed_, true, std::nullopt);
    // Consent starts as unknown, and without this read the reports would show no availability.
    restarter_->refresh();
  }
  // The queue counts nanoseconds, so dividing by 1000 gives microseconds. Both clocks move
  // together: advancing the queue by 600 s also moves the wall time past the cooldown.
  uint64_t wall() const { return kNow + queue_.now() / 1000; }

  FixedRestart fixed_;
  VirtualScheduler queue_;
  std::shared_ptr<RemoteRestarter> restarter_;
  std::vector<RestartInfo> sent_;
  std::shared_ptr<RestartReporter> reporter_;
  void build() {
    reporter_ = std::make_shared<RestartReporter>(
        restarter_, RestartReporter::scheduleOn(queue_, [this] { return wall(); }, [this] { return queue_.now(); }),
        [this](const RestartInfo& info) { sent_.push_back(info); }, [this] { return wall(); });
  }
};

TEST_F(RestartReporterTest, ReportsAgainWhenTheCooldownEnds) {
  build();
  reporter_->setFileVault(false);
  ASSERT_EQ(restarter_->handleRequest(wall()), RemoteRestarter::Outcome::sent());
  // Taken before the queue moves, so it equals the end that the restarter works out from the
  // request.
  const uint64_t end = wall() + 600 * kSecond;
  reporter_->report(wall());
  reporter_->report(wall());  // same end: sends again, schedules once
  EXPECT_EQ(queue_.waiting(), 1u);
  ASSERT_EQ(sent_.size(), 2u);
  EXPECT_EQ(sent_[0], (RestartInfo{false, false, end}));
  // The scheduled task runs at the end and sends the third report by itself, now with no end time.
  queue_.advance(600ull * 1'000'000'000);
  ASSERT_EQ(sent_.size(), 3u);
  EXPECT_EQ(sent_[2], (RestartInfo{true, false, std::nullopt}));
}

TEST_F(RestartReporterTest, SwitchOffCancelsTheScheduledReport) {
  build();
  ASSERT_EQ(restarter_->handleRequest(wall()), RemoteRestarter::Outcome::sent());
  reporter_->report(wall());
  restarter_->setAllowed(false);
  // With the switch off there is no end to wait for, so this report also cancels the task
  // scheduled by the one before.
  reporter_->report(wall());
  EXPECT_EQ(sent_.back(), RestartInfo{});
  queue_.advance(700ull * 1'000'000'000);  // the cancelled task runs and does nothing
  EXPECT_EQ(sent_.size(), 2u);
}

}  // namespace
}  // namespace halvern::agent::services
