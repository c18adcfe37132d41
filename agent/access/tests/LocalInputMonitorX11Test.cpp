#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "agent/access/GuestInputFence.hpp"
#include "agent/access/LocalInput.hpp"
#include "agent/access/linux/LocalInputMonitor.hpp"
#include "base/Clock.hpp"
#include "test-support/NestedX11Server.hpp"
#include "test-support/X11TestServer.hpp"

namespace halvern::agent::access {
namespace {

using namespace std::chrono_literals;

// The monitor watches a nested server. xdotool against the nested server
// uses its XTEST devices, as our injector does; xdotool against the outer
// server reaches the nested one through its own mouse and keyboard, as a
// person's input would.
class LocalInputMonitorX11Test : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(outer.ok());
    nested = std::make_unique<test_support::NestedX11Server>(outer.display(), 320, 240);
    ASSERT_TRUE(nested->ok());
    monitor = std::make_unique<LocalInputMonitor>([this] { ++localEvents; }, nested->display());
  }

  // Waits until `done` holds or `within` passed.
  template <class F>
  bool waitFor(F done, std::chrono::milliseconds within) {
    const auto end = std::chrono::steady_clock::now() + within;
    while (!done()) {
      if (std::chrono::steady_clock::now() > end) return false;
      std::this_thread::sleep_for(5ms);
    }
    return true;
  }

  test_support::X11TestServer outer{640, 480};
  std::unique_ptr<test_support::NestedX11Server> nested;
  std::atomic<int> localEvents{0};
  std::unique_ptr<LocalInputMonitor> monitor;
};

TEST_F(LocalInputMonitorX11Test, InjectedInputIsIgnoredAndTheLocalUsersIsSeen) {
  monitor->start();
  ASSERT_TRUE(monitor->running());
  EXPECT_FALSE(monitor->secondsSinceLocalInput());
  // 30 injected key strokes and clicks: 120 raw events from XTEST devices.
  nested->run("xdotool key --delay 0 a b c d e f g h i j k l m n o p q r s t; "
              "xdotool mousemove 10 10 click 1 click 1 click 1 click 1 click 1 click 1 click 1 click 1 "
              "click 1 click 1");
  // Then one keystroke from the nested server's own keyboard, delivered
  // after everything above.
  outer.run("xdotool mousemove 100 100 key z");
  ASSERT_TRUE(waitFor([&] { return localEvents.load() >= 2; }, 10s));
  // The monitor takes events in order, so the injected ones were already
  // passed over; only the handful from the nested server's own devices count.
  std::this_thread::sleep_for(200ms);
  EXPECT_LT(localEvents.load(), 20);
  const auto since = monitor->secondsSinceLocalInput();
  ASSERT_TRUE(since);
  EXPECT_LT(*since, 2.0);
  monitor->stop();
  EXPECT_FALSE(monitor->running());
}

TEST_F(LocalInputMonitorX11Test, StartsOnceAndStartsAgainAfterStop) {
  monitor->start();
  monitor->start();  // no second thread
  monitor->stop();
  monitor->stop();
  monitor->start();
  outer.run("xdotool mousemove 50 50 click 1");
  EXPECT_TRUE(waitFor([&] { return localEvents.load() >= 1; }, 10s));
}

TEST_F(LocalInputMonitorX11Test, LocalInputHoldsTheGuestBackForTheHoldTime) {
  // As the runtime wires it: each local event holds the guest for a second.
  GuestInputFence fence;
  fence.open();
  std::atomic<uint64_t> heldAt{0};
  LocalInputMonitor holding(
      [&] {
        const uint64_t now = base::continuousMicros();
        fence.holdUntil(now + static_cast<uint64_t>(LocalInput::hold * 1e6));
        heldAt = now;
      },
      nested->display());
  holding.start();
  outer.run("xdotool mousemove 120 120");  // the local user
  ASSERT_TRUE(waitFor([&] { return heldAt.load() != 0; }, 10s));
  const uint64_t at = heldAt.load();
  EXPECT_FALSE(fence.allows(at + 999'999));
  EXPECT_TRUE(fence.allows(at + static_cast<uint64_t>(LocalInput::hold * 1e6) + 200'000));
  holding.stop();
}

TEST(LocalInputMonitorTest, AnUnreachableServerLeavesItStopped) {
  LocalInputMonitor monitor([] {}, ":9999");
  monitor.start();
  EXPECT_FALSE(monitor.running());
  EXPECT_FALSE(monitor.secondsSinceLocalInput());
}

}  // namespace
}  // namespace halvern::agent::access
