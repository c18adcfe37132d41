// The cursor tracker over a real Xvfb: xdotool moves the pointer, xsetroot
// changes the cursor image.

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "capture/CursorTracker.hpp"
#include "capture/linux/X11CursorSystem.hpp"
#include "capture/linux/X11Monitors.hpp"
#include "capture/tests/X11MonitorSplit.hpp"

namespace halvern::capture {
namespace {

using test_support::X11TestServer;

class CursorTrackerX11Test : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(server_.ok()) << "Xvfb did not start";
    std::tie(left_, right_) = testing::splitIntoTwoMonitors(server_, 240);
    ASSERT_NE(right_, 0u);
  }

  // The next sample that carries a new shape, polling a bounded while (the
  // cursor change reaches us as an event of the server).
  std::optional<CursorTracker::Sample> nextShape(CursorTracker& tracker) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < deadline) {
      auto s = tracker.sample();
      if (s && s->newShape) return s;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return std::nullopt;
  }

  // Without SECURITY: that extension refuses GetCursorImage for a cursor
  // whose creating client has left, which is every xsetroot cursor.
  X11TestServer server_{640, 240, {"-extension", "SECURITY"}};
  uint32_t left_ = 0;
  uint32_t right_ = 0;
};

TEST_F(CursorTrackerX11Test, PositionOnEachMonitor) {
  platform::X11CursorSystem system(server_.display());
  CursorTracker tracker(right_, system);
  struct Case {
    int x, y;
    float fx, fy;
    bool visible;
  };
  const Case cases[] = {
      {480, 120, 0.5f, 0.5f, true},
      {320, 0, 0.0f, 0.0f, true},
      {160, 60, -0.5f, 0.25f, false},  // on the left monitor
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.x) + "," + std::to_string(c.y));
    server_.run("xdotool mousemove " + std::to_string(c.x) + " " + std::to_string(c.y));
    auto s = tracker.sample();
    ASSERT_TRUE(s.has_value());
    EXPECT_FLOAT_EQ(s->position.x, c.fx);
    EXPECT_FLOAT_EQ(s->position.y, c.fy);
    EXPECT_EQ(s->position.visible, c.visible);
  }
  EXPECT_FALSE(tracker.sample().has_value());  // at rest
}

TEST_F(CursorTrackerX11Test, NewCursorNameGivesANewShape) {
  server_.run("xdotool mousemove 100 100");
  platform::X11CursorSystem system(server_.display());
  CursorTracker tracker(left_, system);
  auto first = nextShape(tracker);
  ASSERT_TRUE(first.has_value());
  EXPECT_FALSE(tracker.sample().has_value());

  server_.run("xsetroot -cursor_name watch");
  auto watch = nextShape(tracker);
  ASSERT_TRUE(watch.has_value());
  EXPECT_NE(watch->newShape->hash, first->newShape->hash);
  EXPECT_EQ(watch->position.shapeHash, watch->newShape->hash);
  EXPECT_EQ(watch->position.seq, first->position.seq + 1);

  // Back to a cursor seen before: its image is sent again (a new shape for the viewer).
  server_.run("xsetroot -cursor_name hand2");
  auto hand = nextShape(tracker);
  ASSERT_TRUE(hand.has_value());
  EXPECT_NE(hand->newShape->hash, watch->newShape->hash);
  EXPECT_GT(hand->newShape->png.size(), 8u);
  EXPECT_EQ(hand->newShape->png[1], 'P');
}

}  // namespace
}  // namespace halvern::capture
