/*
 * Table-driven checks of three value types that decide without timers or I/O: what state a viewer
 * is shown, how long to wait before capture is tried again, and whether a network change calls for
 * a new connection. The state tracker keeps raw facts and derives the shown state from them, so a
 * fact can be stored while another hides it. The retry policy changes with each call; the path
 * decision depends on its two arguments alone.
 */
#include <gtest/gtest.h>

#include "HalvernHost/engine/CaptureRetryPolicy.hpp"
#include "HalvernHost/engine/MacStateTracker.hpp"
#include "HalvernHost/engine/NetworkPath.hpp"

namespace halvern::halvern_host::engine {
namespace {

using viewer_protocol::MacState;
using Outcome = MacStateTracker::CaptureOutcome;

TEST(MacStateTrackerTest, DerivesTheViewersState) {
  struct Case {
    const char* name;
    MacStateTracker tracker;
    MacState expected;
  };
  // Tracker values stand in the order asleep, locked, on console, capture outcome, then the two
  // permissions. A capture that has not started is shown as ok, as the second row has it.
  const Case cases[] = {
      {"fresh", {}, {MacState::Session::consoleUser, MacState::Screen::awake, MacState::Capture::ok, MacState::Input::ok, false}},
      // Locked wins over asleep.
      {"locked and asleep", {true, true, true, Outcome::notStarted, true, true},
       {MacState::Session::consoleUser, MacState::Screen::locked, MacState::Capture::ok, MacState::Input::ok, false}},
      // A failed capture only shows while the display is awake.
      {"failed asleep", {true, false, true, Outcome::failed, true, true},
       {MacState::Session::consoleUser, MacState::Screen::displayAsleep, MacState::Capture::ok, MacState::Input::ok, false}},
      {"failed awake", {false, false, true, Outcome::failed, true, true},
       {MacState::Session::consoleUser, MacState::Screen::awake, MacState::Capture::stalled, MacState::Input::ok, false}},
      // The missing permission hides every capture outcome.
      {"no permission", {false, false, false, Outcome::failed, false, false},
       {MacState::Session::fastUserSwitching, MacState::Screen::awake, MacState::Capture::permissionMissing,
        MacState::Input::viewOnly, false}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.tracker.state(), c.expected);
  }
}

TEST(MacStateTrackerTest, ApplyReportsOnlyChangesOfTheDerivedState) {
  MacStateTracker tracker;
  // A fresh tracker counts as awake, so the first report is a change and its repetition is not.
  EXPECT_TRUE(tracker.apply(MacStateTracker::DisplayAsleep{true}));
  EXPECT_FALSE(tracker.apply(MacStateTracker::DisplayAsleep{true}));
  // Failing while asleep changes nothing the viewer sees; waking shows it.
  EXPECT_FALSE(tracker.apply(MacStateTracker::Capture{Outcome::failed}));
  // This one call alters two shown fields: the screen becomes awake and the stored failure appears
  // as stalled.
  EXPECT_TRUE(tracker.apply(MacStateTracker::DisplayAsleep{false}));
  EXPECT_EQ(tracker.state().capture, MacState::Capture::stalled);
  // Withdrawing the first permission alone replaces stalled by permissionMissing, though the
  // failed outcome is still stored.
  EXPECT_TRUE(tracker.apply(MacStateTracker::Permissions{false, true}));
  EXPECT_EQ(tracker.state().capture, MacState::Capture::permissionMissing);
  EXPECT_TRUE(tracker.apply(MacStateTracker::OnConsole{false}));
  EXPECT_TRUE(tracker.apply(MacStateTracker::ScreenLocked{true}));
  EXPECT_EQ(tracker.state().screen, MacState::Screen::locked);
}

TEST(CaptureRetryPolicyTest, DelaysGrowAndStayAtFifteenSeconds) {
  CaptureRetryPolicy policy;
  // The delay doubles from 0.5 up to 8; the next doubling would give 16 and is cut to 15. Asking
  // for a delay itself counts as a failure, so eight calls leave failures at 8.
  const double expected[] = {0.5, 1, 2, 4, 8, 15, 15, 15};
  for (double delay : expected) {
    EXPECT_EQ(policy.nextDelay(), delay);
  }
  EXPECT_EQ(policy.failures, 8);
  // A count that somehow went negative starts over at the first delay.
  CaptureRetryPolicy odd{-3};
  EXPECT_EQ(odd.nextDelay(), 0.5);
}

TEST(NetworkPathTest, ReconnectDecision) {
  const auto up = NetworkPath::make(true, {"wlan0", "eth0"}, {"192.0.2.1"});
  const auto sameReordered = NetworkPath::make(true, {"eth0", "wlan0"}, {"192.0.2.1"});
  const auto newGateway = NetworkPath::make(true, {"eth0", "wlan0"}, {"192.0.2.1", "198.51.100.1"});
  const auto fewer = NetworkPath::make(true, {"eth0"}, {"192.0.2.1"});
  const auto down = NetworkPath::make(false, {}, {});
  struct Case {
    const char* name;
    std::optional<NetworkPath> from;
    NetworkPath to;
    bool expected;
  };
  // A reconnect needs an earlier path, a new path that is up, and a difference between the two.
  // Order does not make a difference, but losing one of two interfaces does, even with the gateway
  // unchanged.
  const Case cases[] = {
      {"no earlier path", std::nullopt, up, false},
      {"same set, other order", up, sameReordered, false},
      {"path comes back", down, up, true},
      {"path goes away", up, down, false},
      {"both down", down, down, false},
      {"new gateway", up, newGateway, true},
      {"interface lost", up, fewer, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(NetworkPath::needsReconnect(c.from, c.to), c.expected);
  }
}

}  // namespace
}  // namespace halvern::halvern_host::engine
