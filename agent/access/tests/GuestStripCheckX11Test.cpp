#include "agent/access/linux/GuestStripCheck.hpp"

#include "agent/access/IndicatorGuard.hpp"

#include <gtest/gtest.h>
#include <xcb/xcb.h>

#include <cstdlib>
#include <cstring>
#include <memory>

#include "test-support/X11TestServer.hpp"

namespace halvern::agent::access {
namespace {

using Ids = std::vector<uint32_t>;

// Windows made by the test on the server: each is an override-redirect
// top-level with a WM_CLASS, mapped or not.
class StripWindows {
 public:
  explicit StripWindows(const std::string& display) : c_(xcb_connect(display.c_str(), nullptr)) {
    root_ = xcb_setup_roots_iterator(xcb_get_setup(c_)).data->root;
  }
  ~StripWindows() { xcb_disconnect(c_); }
  StripWindows(const StripWindows&) = delete;
  StripWindows& operator=(const StripWindows&) = delete;

  xcb_window_t make(int16_t x, int16_t y, uint16_t width, uint16_t height, const char* instance) {
    const xcb_window_t w = xcb_generate_id(c_);
    const uint32_t values[] = {1};
    xcb_create_window(c_, XCB_COPY_FROM_PARENT, w, root_, x, y, width, height, 0, XCB_WINDOW_CLASS_INPUT_OUTPUT,
                      XCB_COPY_FROM_PARENT, XCB_CW_OVERRIDE_REDIRECT, values);
    const std::string wmClass = std::string(instance) + '\0' + "Halvern" + '\0';
    xcb_change_property(c_, XCB_PROP_MODE_REPLACE, w, XCB_ATOM_WM_CLASS, XCB_ATOM_STRING, 8,
                        static_cast<uint32_t>(wmClass.size()), wmClass.data());
    xcb_map_window(c_, w);
    sync();
    return w;
  }
  void unmap(xcb_window_t w) {
    xcb_unmap_window(c_, w);
    sync();
  }
  void raise(xcb_window_t w) {
    const uint32_t above[] = {XCB_STACK_MODE_ABOVE};
    xcb_configure_window(c_, w, XCB_CONFIG_WINDOW_STACK_MODE, above);
    sync();
  }
  void destroy(xcb_window_t w) {
    xcb_destroy_window(c_, w);
    sync();
  }

 private:
  // A round trip: everything sent before it has been carried out.
  void sync() { std::free(xcb_get_input_focus_reply(c_, xcb_get_input_focus(c_), nullptr)); }
  xcb_connection_t* c_;
  xcb_window_t root_ = 0;
};

class GuestStripCheckX11Test : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(server.ok());
    server.splitIntoTwoMonitors(480);
    check = std::make_unique<GuestStripCheck>(server.display());
    ASSERT_TRUE(check->ok());
    ids = check->monitors();
    ASSERT_EQ(ids.size(), 2u);
  }

  test_support::X11TestServer server{640, 480};
  std::unique_ptr<GuestStripCheck> check;
  Ids ids;  // left, right
};

TEST_F(GuestStripCheckX11Test, ConfirmsOnlyStripsThatAreShownOnTopOverTheWholeEdge) {
  StripWindows windows(server.display());
  EXPECT_EQ(check->confirmed(ids), Ids{});

  const auto left = windows.make(0, 0, 320, 24, "halvern-guest-strip");
  const auto right = windows.make(320, 0, 320, 24, "halvern-guest-strip");
  EXPECT_EQ(check->confirmed(ids), ids);
  // Only what was reported is confirmed.
  EXPECT_EQ(check->confirmed({ids[1]}), Ids{ids[1]});

  // Another window over part of the right strip.
  const auto cover = windows.make(500, 0, 40, 40, "terminal");
  EXPECT_EQ(check->confirmed(ids), Ids{ids[0]});
  windows.raise(right);
  EXPECT_EQ(check->confirmed(ids), ids);

  windows.unmap(left);
  EXPECT_EQ(check->confirmed(ids), Ids{ids[1]});
  windows.destroy(cover);

  // A strip that leaves part of the edge open does not count; nor does a
  // window of another class.
  const auto narrow = windows.make(0, 0, 300, 24, "halvern-guest-strip");
  EXPECT_EQ(check->confirmed(ids), Ids{ids[1]});
  windows.destroy(narrow);
  windows.make(0, 0, 320, 24, "impostor");
  EXPECT_EQ(check->confirmed(ids), Ids{ids[1]});
}

TEST_F(GuestStripCheckX11Test, GuardHoldsInputWhileTheStripIsHidden) {
  using A = IndicatorGuard::Action;
  StripWindows windows(server.display());
  IndicatorGuard guard;
  guard.guestStarted(100);
  // The menu-bar application claims both strips before it drew them.
  EXPECT_TRUE(guard.indicator(check->confirmed(ids), true, 100.5).empty());
  const auto strip = windows.make(0, 0, 640, 20, "halvern-guest-strip");
  EXPECT_EQ(guard.indicator(check->confirmed(ids), true, 101), std::vector<A>{A::resumeInput});
  windows.make(0, 0, 640, 480, "screen-cover");  // a window over everything
  EXPECT_EQ(guard.indicator(check->confirmed(ids), true, 101.5), std::vector<A>{A::pauseInput});
  windows.raise(strip);
  EXPECT_EQ(guard.indicator(check->confirmed(ids), true, 102), std::vector<A>{A::resumeInput});
}

TEST(GuestStripCheckTest, NoServerConfirmsNothing) {
  GuestStripCheck check(":9999");
  EXPECT_FALSE(check.ok());
  EXPECT_EQ(check.confirmed({1, 2}), Ids{});
}

}  // namespace
}  // namespace halvern::agent::access
