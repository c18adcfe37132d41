/*
 * Checks which power assertions PowerManager holds as reachability, a connected viewer, the power
 * source, preferences and recent wakes change. The tests change these inputs and compare the
 * multiset held by an in-memory power system, so a leaked or doubled assertion shows up as well.
 * Time is a counter in microseconds moved by hand; after moving it the tests call into the
 * manager, often through refresh(), to have the held set worked out again.
 */
#include "agent/services/PowerManager.hpp"

#include <gtest/gtest.h>

#include <atomic>

#include "agent/services/InMemoryPowerSystem.hpp"

namespace halvern::agent::services {
namespace {

using host_control::PowerSource;
using host_control::SystemSetting;
using A = PowerAssertion;
using Held = std::multiset<PowerAssertion>;

constexpr uint64_t kSecond = 1'000'000;

class PowerManagerTest : public ::testing::Test {
 protected:
  // A laptop or a desktop, as the system reads at construction.
  void build(bool battery, PowerSource source) {
    auto system = std::make_unique<InMemoryPowerSystem>();
    system->setBattery(battery);
    system->setSource(source);
    system_ = system.get();
    manager_ = std::make_unique<PowerManager>(std::move(system), [this] { return now_.load(); }, log_);
  }
  void SetUp() override { build(false, PowerSource::adapter); }

  std::atomic<uint64_t> now_{1'800'000'000 * kSecond};
  std::shared_ptr<base::CapturingLogSink> log_ = std::make_shared<base::CapturingLogSink>();
  InMemoryPowerSystem* system_ = nullptr;  // owned by manager_
  std::unique_ptr<PowerManager> manager_;
};

TEST_F(PowerManagerTest, StatusBeforeAnyUpdate) {
  build(true, PowerSource::battery);
  const auto status = manager_->status();
  EXPECT_EQ(status, (host_control::PowerStatus{PowerSource::battery, true, true, false, false, SystemSetting::unknown,
                                               SystemSetting::unknown, true}));
  EXPECT_TRUE(system_->held().empty());
}

TEST_F(PowerManagerTest, GoingReachableOnMainsHoldsOnlyIdleSleepWithItsName) {
  const auto status = manager_->setReachable(true);
  EXPECT_TRUE(status.keepingAwake);
  const auto held = system_->heldById();
  ASSERT_EQ(held.size(), 1u);
  EXPECT_EQ(held.begin()->second.assertion, A::idleSleep);
  EXPECT_EQ(held.begin()->second.reason, "Halvern keeps this Mac available for remote access");
}

TEST_F(PowerManagerTest, ViewerAndReachability) {
  manager_->setReachable(true);
  manager_->setViewerConnected(true);
  EXPECT_EQ(system_->held(), (Held{A::idleSleep, A::displaySleep, A::networkClient}));
  // Reachability comes first: once it is gone, even the viewer's assertions are released, though
  // the viewer is still marked as connected.
  manager_->setReachable(false);
  EXPECT_TRUE(system_->held().empty());
}

TEST_F(PowerManagerTest, LaptopOnBattery) {
  build(true, PowerSource::battery);
  manager_->setReachable(true);
  EXPECT_TRUE(system_->held().empty());
  manager_->setViewerConnected(true);
  EXPECT_EQ(system_->held(), (Held{A::idleSleep, A::displaySleep, A::networkClient}));
  manager_->setViewerConnected(false);
  EXPECT_TRUE(system_->held().empty());
  // On battery, reachability alone held nothing above. With these preferences it holds idle sleep,
  // with no viewer connected.
  const auto status = manager_->setPreferences(true, true, true);
  EXPECT_EQ(system_->held(), (Held{A::idleSleep}));
  EXPECT_TRUE(status.keepAwakeOnBattery);
}

TEST_F(PowerManagerTest, WakeWindowOnVirtualTime) {
  // These preferences stop reachability from holding idle sleep by itself, so what is held below
  // comes from the wake alone.
  manager_->setPreferences(false, false, true);
  manager_->setReachable(true);
  manager_->noteWake();
  EXPECT_EQ(system_->held(), (Held{A::networkClient}));
  now_ += 179'900'000;
  manager_->refresh();
  EXPECT_EQ(system_->held(), (Held{A::networkClient}));
  now_ += 100'000;  // 180 s after the wake
  // At 179.9 s the assertion was still held and at exactly 180 s it is released, so the end of the
  // window is excluded.
  manager_->refresh();
  EXPECT_TRUE(system_->held().empty());
  // The wake time was cleared: going back in time does not bring it back.
  now_ -= 10 * kSecond;
  // The clock now reads 170 s after the wake, which would be inside the window if the time were
  // still stored.
  manager_->refresh();
  EXPECT_TRUE(system_->held().empty());
}

TEST_F(PowerManagerTest, WakeTimeInTheFutureIsKeptUntilItsWindowPassed) {
  manager_->setPreferences(false, false, true);
  manager_->setReachable(true);
  manager_->noteWake();
  now_ -= 100 * kSecond;  // the wall clock was set back
  manager_->refresh();
  EXPECT_TRUE(system_->held().empty());
  // 100 s undo the step back, and the other 60 s put the clock 60 s after the wake.
  now_ += 100 * kSecond + 60 * kSecond;  // back inside the window
  manager_->refresh();
  EXPECT_EQ(system_->held(), (Held{A::networkClient}));
}

TEST_F(PowerManagerTest, WakeWhileUnreachableCountsOnceReachable) {
  manager_->noteWake();
  EXPECT_TRUE(system_->held().empty());
  now_ += 30 * kSecond;
  // The wake is 30 s old by now, so 150 s of its window remain.
  manager_->setReachable(true);
  EXPECT_EQ(system_->held(), (Held{A::idleSleep, A::networkClient}));
}

TEST_F(PowerManagerTest, GoingUnreachableClearsTheWakeAtOnce) {
  manager_->setReachable(true);
  manager_->noteWake();
  manager_->setReachable(false);
  manager_->setReachable(true);
  // The clock did not move, so a wake time that survived would show as networkClient here.
  EXPECT_EQ(system_->held(), (Held{A::idleSleep}));
}

TEST_F(PowerManagerTest, RefusedAssertionIsLoggedAndRetried) {
  system_->setRefused({A::idleSleep});
  auto status = manager_->setReachable(true);
  // keepingAwake follows what the system granted, not what was asked for.
  EXPECT_FALSE(status.keepingAwake);
  EXPECT_TRUE(system_->held().empty());
  const auto messages = log_->messages("power");
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_EQ(messages[0], "power assertion refused: PreventUserIdleSystemSleep");
  system_->setRefused({});
  status = manager_->refresh();
  EXPECT_TRUE(status.keepingAwake);
}

TEST_F(PowerManagerTest, ReleaseAllThenRefreshTakesThemAgain) {
  manager_->setReachable(true);
  manager_->releaseAll();
  EXPECT_TRUE(system_->held().empty());
  EXPECT_FALSE(manager_->status().keepingAwake);
  manager_->releaseAll();  // twice leaves nothing held and breaks nothing
  EXPECT_TRUE(system_->held().empty());
  manager_->refresh();
  EXPECT_EQ(system_->held(), (Held{A::idleSleep}));
}

TEST_F(PowerManagerTest, RefreshReadsOnlyTheSource) {
  manager_->setReachable(true);
  system_->setBattery(true);
  system_->setSource(PowerSource::battery);
  const auto status = manager_->refresh();
  EXPECT_EQ(status.source, PowerSource::battery);
  EXPECT_FALSE(status.hasBattery);  // as read at construction
  // LaptopOnBattery holds nothing when reachable on battery power. Here hasBattery is still false,
  // so idle sleep stays held despite the new source.
  EXPECT_EQ(system_->held(), (Held{A::idleSleep}));
}

TEST_F(PowerManagerTest, RefreshSettingsReportsThem) {
  system_->setSettings({SystemSetting::on, SystemSetting::off});
  // New settings stay unseen until refreshSettings() reads them; status() reports the stored
  // values.
  EXPECT_EQ(manager_->status().wakeForNetwork, SystemSetting::unknown);
  const auto status = manager_->refreshSettings();
  EXPECT_EQ(status.wakeForNetwork, SystemSetting::on);
  EXPECT_EQ(status.restartAfterPowerFailure, SystemSetting::off);
}

}  // namespace
}  // namespace halvern::agent::services
