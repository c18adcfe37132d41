// The restart through dbusmock's logind. Each test refuses to go on unless
// the system bus this process would reach is its own private bus.
#include "agent/services/linux/LogindRestart.hpp"

#include <gtest/gtest.h>

#include "agent/services/RemoteRestarter.hpp"
#include "test-support/DbusMock.hpp"

namespace halvern::agent::services {
namespace {

using host_control::AutomationConsent;
using test_support::DbusMock;
using test_support::PrivateBus;
constexpr uint64_t kNow = 1'800'000'000'000'000;

class LogindRestartTest : public ::testing::Test {
 protected:
  // Called by each test instead of SetUp because the mock's answers differ per test. The bus must
  // be running and proven to be the test's own before logind is started on it.
  void start(const std::string& parameters = "{}") {
    ASSERT_TRUE(bus_.ok());
    bus_.becomeSystemAndSessionBus();
    ASSERT_TRUE(bus_.isTheSystemBus()) << "the system bus is not the test's own: refusing to restart";
    logind_ = std::make_unique<DbusMock>(bus_, DbusMock::kLogind, parameters);
    ASSERT_TRUE(logind_->ready());
  }

  PrivateBus bus_;
  std::unique_ptr<DbusMock> logind_;
  std::optional<bool> grant_ = true;
  // The grant is read through the callback at each question, so a test can change grant_ without
  // building a new object.
  LogindRestart restart_{[this] { return grant_; }};
};

TEST_F(LogindRestartTest, ConsentCombinesTheOwnersGrantWithCanReboot) {
  start(R"({"CanReboot": "challenge"})");
  // "challenge" counts as able to restart, which leaves the decision to the owner's grant: true is
  // granted, false is denied and no value is notAsked.
  EXPECT_EQ(restart_.consent(false), AutomationConsent::granted);
  grant_ = false;
  EXPECT_EQ(restart_.consent(true), AutomationConsent::denied);
  grant_.reset();
  EXPECT_EQ(restart_.consent(true), AutomationConsent::notAsked);
  EXPECT_NE(logind_->callLog().find("CanReboot"), std::string::npos);
  EXPECT_EQ(logind_->callLog().find("Reboot False"), std::string::npos);  // asking never restarts
}

TEST_F(LogindRestartTest, LogindThatCannotRestartIsADenial) {
  start(R"({"CanReboot": "na"})");
  // "na" overrides the owner's grant. When logind does not answer at all, the result is unknown
  // and not a denial.
  EXPECT_EQ(restart_.consent(false), AutomationConsent::denied);
  logind_->stop();
  EXPECT_EQ(restart_.consent(false), AutomationConsent::unknown);
}

TEST_F(LogindRestartTest, RestartIsRequestedOnlyWhenEveryGuardAllows) {
  start();
  // The same object fills two roles here, answering for consent and carrying out the restart.
  RemoteRestarter restarter(true, restart_, restart_, false, std::nullopt);
  EXPECT_EQ(restarter.handleRequest(kNow).kind, RemoteRestarter::Outcome::Kind::ignored);  // another session
  restarter.setConsoleUser(true);
  grant_.reset();
  EXPECT_EQ(restarter.handleRequest(kNow).kind, RemoteRestarter::Outcome::Kind::ignored);  // not granted
  EXPECT_EQ(logind_->callLog().find("Reboot False"), std::string::npos);

  grant_ = true;
  // Checked again directly before the one request that must go through, since it would act on
  // whatever system bus this process reaches.
  ASSERT_TRUE(bus_.isTheSystemBus());
  EXPECT_EQ(restarter.handleRequest(kNow), RemoteRestarter::Outcome::sent());
  EXPECT_TRUE(logind_->logShows("Reboot False")) << logind_->callLog();
  EXPECT_EQ(restarter.handleRequest(kNow + 1).kind, RemoteRestarter::Outcome::Kind::ignored);  // cooldown
}

}  // namespace
}  // namespace halvern::agent::services
