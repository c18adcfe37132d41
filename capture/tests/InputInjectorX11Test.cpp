// The input injector over XTest on a real Xvfb, observed by
// `xinput test-xi2 --root` (what arrives, from which device) and xdotool.

#include <gtest/gtest.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>

#include "capture/InputInjector.hpp"
#include "capture/linux/X11InputSystem.hpp"
#include "capture/linux/X11Monitors.hpp"
#include "capture/tests/X11MonitorSplit.hpp"

namespace halvern::capture {
namespace {

using test_support::ChildProcess;
using test_support::X11TestServer;
using viewer_protocol::InputEvent;
using viewer_protocol::ModifierFlags;
using viewer_protocol::MouseButton;
using viewer_protocol::ScrollPhase;

// One event block of the xinput output. A field whose line does not appear in the block keeps its
// zero.
struct Observed {
  std::string type;  // "KeyPress", "ButtonRelease", "Motion", ...
  int device = 0;
  int source = 0;
  int detail = 0;
  double rootX = 0;
  double rootY = 0;
};

// Reads the events xinput printed so far; only the slave copy of each
// (device == source), raw events left out.
std::vector<Observed> readEvents(const std::string& file) {
  // Each call parses the log again from the start. The file only grows, so an event keeps its
  // index from call to call, which mark() and eventsAfter() depend on. A log that does not exist
  // yet gives no events.
  std::ifstream in(file);
  std::vector<Observed> events;
  std::string line;
  Observed current;
  bool inEvent = false;
  // Closes the block being read. It runs at every new header and once more after the loop, because
  // no header follows the last block.
  const auto finish = [&] {
    if (inEvent && current.device == current.source) events.push_back(current);
    inEvent = false;
  };
  while (std::getline(in, line)) {
    // A header looks like "EVENT type 2 (KeyPress)"; the text between the parentheses becomes the
    // type.
    if (line.rfind("EVENT type", 0) == 0) {
      finish();
      const auto open = line.find('(');
      const auto close = line.find(')');
      current = Observed{};
      current.type = line.substr(open + 1, close - open - 1);
      // The lines of a raw event are still parsed, but finish() then drops the block.
      inEvent = current.type.rfind("Raw", 0) != 0;
    } else if (line.find("device:") != std::string::npos) {
      // The first number is the reporting device, the one in parentheses the source. "4 (4)" is
      // the slave's own copy and is kept; "2 (4)" is the master's copy of the same event and is
      // dropped.
      std::sscanf(line.c_str(), " device: %d (%d)", &current.device, &current.source);
    } else if (line.find("detail:") != std::string::npos) {
      std::sscanf(line.c_str(), " detail: %d", &current.detail);
    } else if (line.find(" root:") != std::string::npos) {
      std::sscanf(line.c_str(), " root: %lf/%lf", &current.rootX, &current.rootY);
    }
  }
  finish();
  return events;
}

// Starts a private X server for each test, splits its screen into two monitors and keeps an xinput
// process logging what arrives. Tests inject through system_ and read the log, so they see what an
// X client would see.
class InputInjectorX11Test : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(server_.ok()) << "Xvfb did not start";
    std::tie(left_, right_) = testing::splitIntoTwoMonitors(server_, 240);
    ASSERT_NE(right_, 0u);
    system_ = std::make_unique<platform::X11InputSystem>(server_.display());
    ASSERT_TRUE(InputInjector::hasPermission(*system_));
    xtestIds_ = system_->xtestDeviceIds();
    // The server has one XTEST pointer and one XTEST keyboard.
    ASSERT_EQ(xtestIds_.size(), 2u);

    // The process id keeps test processes that run side by side out of each other's log.
    log_ = ::testing::TempDir() + "/xi2-" + std::to_string(getpid()) + ".log";
    // Must come before the observer starts, since the child finds its server through the inherited
    // variable.
    setenv("DISPLAY", server_.display().c_str(), 1);
    test_support::ChildOptions observing;
    observing.stdoutTo = test_support::ChildOptions::Output::file;
    observing.outputFile = log_;
    // Without stdbuf -oL, xinput would buffer its output in blocks when writing to a file, and
    // events would reach the log long after they happened.
    observer_ = std::make_unique<ChildProcess>(std::vector<std::string>{"stdbuf", "-oL", "xinput", "test-xi2", "--root"},
                                               observing);
    // Ready once it reports a motion of ours.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    for (int x = 0; std::chrono::steady_clock::now() < deadline; ++x) {
      // The x changes on every pass, so each post is a real movement; a pointer set to where it
      // already is may produce no event.
      system_->post(InputSystem::MouseEvent{InputSystem::moved, 0, {static_cast<double>(x % 50), 5}, 0, 0, 0, 0});
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      const auto events = readEvents(log_);
      if (std::any_of(events.begin(), events.end(), [](const Observed& e) { return e.type == "Motion"; })) break;
    }
  }
  void TearDown() override {
    // The observer writes to the log, so it is stopped before the file is removed.
    observer_.reset();
    std::remove(log_.c_str());
  }

  // Events after `mark` once `count` more of them arrived (bounded wait).
  std::vector<Observed> eventsAfter(size_t mark, size_t count, const std::string& type = "") {
    // On a timeout the events found so far are returned, possibly fewer than count, so callers
    // check the size themselves. More than count can come back too, which lets a test notice extra
    // events.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    std::vector<Observed> found;
    while (std::chrono::steady_clock::now() < deadline) {
      auto all = readEvents(log_);
      // Each pass reads the whole log again, so keeping the earlier finds would list them twice.
      found.clear();
      for (size_t i = mark; i < all.size(); ++i) {
        // Motions are left out because the readiness loop and the pointer moves produce a number
        // of them that no test can predict.
        if (all[i].type != "Motion" && (type.empty() || all[i].type == type)) found.push_back(all[i]);
      }
      if (found.size() >= count) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return found;
  }
  // An index into the full event list, motions included; take it before injecting, and pass it to
  // eventsAfter().
  size_t mark() { return readEvents(log_).size(); }
  // Decides by the source device, since events injected through XTest come from the XTEST devices
  // and not from real hardware.
  bool fromXtest(const Observed& e) {
    return std::find(xtestIds_.begin(), xtestIds_.end(), static_cast<uint16_t>(e.source)) != xtestIds_.end();
  }

  // The keysym the server maps to a key code now (column 0).
  uint32_t keysymOf(int keycode) {
    // Asks over a connection of its own, so the answer is the server's present mapping. A key code
    // must therefore still hold its keysym when a test looks it up after the events.
    xcb_connection_t* c = xcb_connect(server_.display().c_str(), nullptr);
    xcb_get_keyboard_mapping_reply_t* reply = xcb_get_keyboard_mapping_reply(
        c, xcb_get_keyboard_mapping(c, static_cast<xcb_keycode_t>(keycode), 1), nullptr);
    uint32_t keysym = 0;
    // A failed request leaves 0, which is no keysym.
    if (reply && xcb_get_keyboard_mapping_keysyms_length(reply) > 0) keysym = xcb_get_keyboard_mapping_keysyms(reply)[0];
    // The caller owns an xcb reply and frees it; free() accepts the null of a failed request.
    free(reply);
    xcb_disconnect(c);
    return keysym;
  }

  // Declared first and so destroyed last, after the input system and the observer that are
  // connected to it.
  X11TestServer server_{640, 240};
  uint32_t left_ = 0;
  uint32_t right_ = 0;
  std::unique_ptr<platform::X11InputSystem> system_;
  std::vector<uint16_t> xtestIds_;
  std::string log_;
  std::unique_ptr<ChildProcess> observer_;
  base::UptimeClock clock_;
};

TEST_F(InputInjectorX11Test, KeysArriveFromTheXtestKeyboardWithTheirModifiers) {
  InputInjector injector(left_, *system_, clock_);
  const size_t start = mark();
  injector.handle(InputEvent::Key{0, true, ModifierFlags::shift});  // 'a' with shift held by flags only
  injector.handle(InputEvent::Key{0, false, ModifierFlags::shift});
  injector.handle(InputEvent::Key{0x24, true, {}});  // Return, no flags: shift goes
  injector.handle(InputEvent::Key{0x24, false, {}});
  auto events = eventsAfter(start, 6);
  ASSERT_EQ(events.size(), 6u);
  struct Expected {
    const char* type;
    uint32_t keysym;
  };
  // 0xffe1 is Shift_L and 0xff0d is Return. The injector adds the Shift press before 'a', keeps
  // Shift down past the release of 'a', and lets it go when the next key comes without the flag.
  const Expected expected[] = {{"KeyPress", 0xffe1}, {"KeyPress", 'a'},      {"KeyRelease", 'a'},
                               {"KeyRelease", 0xffe1}, {"KeyPress", 0xff0d}, {"KeyRelease", 0xff0d}};
  for (size_t i = 0; i < events.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(events[i].type, expected[i].type);
    EXPECT_EQ(keysymOf(events[i].detail), expected[i].keysym);
    EXPECT_TRUE(fromXtest(events[i]));  // the injected-input marker on X11
  }
}

TEST_F(InputInjectorX11Test, TextIsTypedCharacterByCharacter) {
  InputInjector injector(left_, *system_, clock_);
  const size_t start = mark();
  injector.handle(InputEvent::Text{"hA\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80"});  // h A é € 😀
  // Six presses: the five characters and the Shift that 'A' needs.
  auto presses = eventsAfter(start, 6, "KeyPress");
  // X11 writes characters beyond Latin-1 as 0x1000000 plus the code point, so U+20AC shows up as
  // 0x10020ac and U+1F600 as 0x101f600, while é stays 0xe9.
  std::vector<uint32_t> typed;
  for (const auto& e : presses) {
    EXPECT_TRUE(fromXtest(e));
    const uint32_t keysym = keysymOf(e.detail);
    if (keysym != 0xffe1) typed.push_back(keysym);  // Shift_L for 'A'
  }
  // 'A' is typed as its key with Shift: the key's first keysym is 'a'.
  EXPECT_EQ(typed, (std::vector<uint32_t>{'h', 'a', 0xe9, 0x10020ac, 0x101f600}));
}

TEST_F(InputInjectorX11Test, ClicksLandWhereThePointerWasPut) {
  InputInjector injector(right_, *system_, clock_);
  const size_t start = mark();
  injector.handle(InputEvent::MouseAbsolute{0.5f, 0.5f});  // the right monitor's middle
  injector.handle(InputEvent::Button{MouseButton::left, true});
  injector.handle(InputEvent::Button{MouseButton::left, false});
  injector.handle(InputEvent::Button{MouseButton::back, true});
  injector.handle(InputEvent::Button{MouseButton::back, false});
  auto events = eventsAfter(start, 4);
  ASSERT_EQ(events.size(), 4u);
  // X11 numbers the left button 1 and, by convention, the back button 8. The pointer move is not
  // in the list, because eventsAfter() drops motions.
  const std::pair<const char*, int> expected[] = {
      {"ButtonPress", 1}, {"ButtonRelease", 1}, {"ButtonPress", 8}, {"ButtonRelease", 8}};
  for (size_t i = 0; i < 4; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(events[i].type, expected[i].first);
    EXPECT_EQ(events[i].detail, expected[i].second);
    EXPECT_TRUE(fromXtest(events[i]));
    EXPECT_DOUBLE_EQ(events[i].rootX, 480);  // 320 + 0.5 × 319, rounded
    // The display is 240 high: 0.5 × 239 = 119.5, rounded to 120.
    EXPECT_DOUBLE_EQ(events[i].rootY, 120);
  }
  // A second witness: xdotool asks the server for the pointer itself, apart from any event.
  EXPECT_NE(server_.run("xdotool getmouselocation").find("x:480 y:120"), std::string::npos);
}

TEST_F(InputInjectorX11Test, ScrollingBecomesWheelButtons) {
  // One injector serves all cases on purpose, since the last case needs the remainder left by the
  // one before it.
  InputInjector injector(left_, *system_, clock_);
  struct Case {
    const char* name;
    float dx, dy;
    bool continuous;
    std::vector<int> buttons;
  };
  // A continuous scroll makes one click per 20 units, so 40 gives two presses of button 4. The
  // discrete -3 gives a single press of button 5. The two scrolls of -10 add up to -20 and give
  // one press of button 7.
  const Case cases[] = {
      {"two clicks up", 0, 40, true, {4, 4}},
      {"a wheel notch down", 0, -3, false, {5}},
      {"left and right", 20, 0, true, {6}},
      {"half a click waits", -10, 0, true, {}},
      {"the other half completes it", -10, 0, true, {7}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const size_t start = mark();
    injector.handle(InputEvent::Scroll{c.dx, c.dy, ScrollPhase::changed, ScrollPhase::none, c.continuous});
    // Events arrive in the order they were injected, so once the space is seen the scroll has had
    // its full effect. Without it, the case that expects no buttons would have nothing to wait
    // for.
    injector.handle(InputEvent::Key{0x31, true, {}});  // a space press marks the end
    // Each click is a press and a release, and the space adds one: two clicks make 5 events.
    auto events = eventsAfter(start, c.buttons.size() * 2 + 1);
    std::vector<int> pressed;
    for (const auto& e : events) {
      if (e.type == "ButtonPress") pressed.push_back(e.detail);
    }
    EXPECT_EQ(pressed, c.buttons);
    injector.handle(InputEvent::Key{0x31, false, {}});
  }
}

TEST_F(InputInjectorX11Test, ReleaseAllAndGuestFiltering) {
  InputInjector injector(left_, *system_, clock_);
  injector.setRestrictsSystemKeys(true);
  const size_t start = mark();
  injector.handle(InputEvent::Key{72, true, {}});  // volume up: refused for guests
  injector.handle(InputEvent::Key{0, true, {}});
  injector.handle(InputEvent::Button{MouseButton::left, true});
  injector.releaseAll();
  // The refused volume key must leave no trace, so the first event is the press of 'a'. Releasing
  // goes button first, then key.
  auto events = eventsAfter(start, 4);
  ASSERT_EQ(events.size(), 4u);
  EXPECT_EQ(events[0].type, "KeyPress");
  EXPECT_EQ(keysymOf(events[0].detail), uint32_t{'a'});
  EXPECT_EQ(events[1].type, "ButtonPress");
  EXPECT_EQ(events[2].type, "ButtonRelease");
  EXPECT_EQ(events[3].type, "KeyRelease");
  EXPECT_EQ(keysymOf(events[3].detail), uint32_t{'a'});
  // Nothing more is held: a second releaseAll posts nothing before the marker key.
  const size_t again = mark();
  injector.releaseAll();
  injector.handle(InputEvent::Key{0x31, true, {}});
  // Anything posted by the second releaseAll() would come ahead of the space and take its place as
  // the first event.
  auto after = eventsAfter(again, 1);
  ASSERT_EQ(after.size(), 1u);
  EXPECT_EQ(keysymOf(after[0].detail), uint32_t{' '});
}

}  // namespace
}  // namespace halvern::capture
