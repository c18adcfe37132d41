/*
 * Checks which power assertions the keep-awake policy asks for at one fixed moment. Being offline
 * overrides everything, a connected viewer comes next and holds all three assertions even on
 * battery, and the battery limit then cancels what is left. Otherwise keepAwake adds idleSleep and
 * a recent wake adds networkClient, independently of each other.
 */
#include "agent/services/KeepAwakePolicy.hpp"

#include <gtest/gtest.h>

namespace halvern::agent::services {
namespace {

using host_control::PowerSource;
using A = PowerAssertion;

// Times in this file are microseconds, so the 180 s window is 180,000,000 long and the row at
// 179,900,000 falls just inside it.
constexpr uint64_t kSecond = 1'000'000;
constexpr uint64_t kNow = 1'800'000'000 * kSecond;

TEST(KeepAwakePolicyTest, DecisionTable) {
  struct Case {
    const char* name;
    bool reachable;
    bool viewer;
    bool keepAwake;
    bool onBattery;  // laptop on battery without the battery switch
    std::optional<uint64_t> wokeAt;
    std::set<PowerAssertion> expected;
  };
  const Case cases[] = {
      {"offline holds nothing", false, true, true, false, kNow, {}},
      {"a viewer holds all three", true, true, false, true, std::nullopt,
       {A::idleSleep, A::displaySleep, A::networkClient}},
      {"keep awake", true, false, true, false, std::nullopt, {A::idleSleep}},
      {"keep awake inside the wake window", true, false, true, false, kNow - 10 * kSecond,
       {A::idleSleep, A::networkClient}},
      {"the wake window alone", true, false, false, false, kNow - 10 * kSecond, {A::networkClient}},
      {"nothing asked", true, false, false, false, std::nullopt, {}},
      {"battery-limited holds nothing", true, false, true, true, kNow - 10 * kSecond, {}},
      // The window's edges: 179.9 s inside, 180 s outside, a future wake outside.
      {"179.9 s after the wake", true, false, false, false, kNow - 179'900'000, {A::networkClient}},
      {"180 s after the wake", true, false, false, false, kNow - 180 * kSecond, {}},
      {"a wake in the future", true, false, false, false, kNow + kSecond, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh policy for each row keeps one row's inputs from leaking into the next.
    KeepAwakePolicy policy;
    policy.reachable = c.reachable;
    policy.viewerConnected = c.viewer;
    policy.keepAwake = c.keepAwake;
    // One column sets both the battery and its use as source. keepAwakeOnBattery keeps its default
    // of false, without which these rows would not be limited.
    policy.hasBattery = c.onBattery;
    policy.source = c.onBattery ? PowerSource::battery : PowerSource::adapter;
    policy.wokeAt = c.wokeAt;
    EXPECT_EQ(policy.assertions(kNow), c.expected);
  }
}

TEST(KeepAwakePolicyTest, BatteryLimitNeedsAllThree) {
  KeepAwakePolicy policy;
  // The three conditions are met one after another: running from a battery is not enough until an
  // internal battery is known, and allowing keep-awake on battery lifts the limit again.
  policy.source = PowerSource::battery;
  EXPECT_FALSE(policy.batteryLimited());  // no internal battery
  policy.hasBattery = true;
  EXPECT_TRUE(policy.batteryLimited());
  policy.keepAwakeOnBattery = true;
  EXPECT_FALSE(policy.batteryLimited());
}

}  // namespace
}  // namespace halvern::agent::services
