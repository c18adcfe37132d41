/*
 * Checks how viewer input events turn into posted system events, with a recording fake in place of
 * the platform. A test sets the fake's display bounds and pointer, passes events to an injector
 * and reads back what was posted. The injector carries state from one event to the next (position,
 * held keys and buttons, click count), so the table tests build a new one for each case. The fake
 * outlives them, so its list is cleared between cases.
 */
#include "capture/InputInjector.hpp"

#include <gtest/gtest.h>

#include <variant>
#include <vector>

namespace halvern::capture {
namespace {

using viewer_protocol::InputEvent;
using viewer_protocol::ModifierFlags;
using viewer_protocol::MouseButton;
using viewer_protocol::PointerState;
using viewer_protocol::ScrollPhase;
using Posted = std::variant<InputSystem::KeyEvent, InputSystem::TextEvent, InputSystem::MouseEvent,
                            InputSystem::ScrollEvent>;

// Keeps the four kinds of event in one list, so their order across kinds survives. The display
// number is ignored: the bounds set by the test answer for any display.
class RecordingInputSystem final : public InputSystem {
 public:
  // Tests change these two before or between injectors; an empty optional plays a display or
  // pointer that cannot be found.
  std::optional<Rect> bounds = Rect{0, 0, 1920, 1080};
  std::optional<Point> pointer = Point{100, 100};
  std::vector<Posted> posted;

  bool hasPermission() override { return true; }
  std::optional<Rect> displayBounds(uint32_t) override { return bounds; }
  std::optional<Point> pointerLocation() override { return pointer; }
  void post(const KeyEvent& e) override { posted.emplace_back(e); }
  void post(const TextEvent& e) override { posted.emplace_back(e); }
  void post(const MouseEvent& e) override { posted.emplace_back(e); }
  void post(const ScrollEvent& e) override { posted.emplace_back(e); }

  // Returns copies of the events of one kind in posting order. The order relative to other kinds
  // is lost, so a test that needs it must read posted itself.
  template <typename T>
  std::vector<T> all() const {
    std::vector<T> out;
    for (const auto& p : posted) {
      if (const auto* e = std::get_if<T>(&p)) out.push_back(*e);
    }
    return out;
  }
};

class InputInjectorTest : public ::testing::Test {
 protected:
  RecordingInputSystem system;
  // Time stands still unless a test advances it. The unit is the microsecond: 200'000 is 0.2 s in
  // ClickCounting.
  base::FixedClock clock{1'000'000};
};

TEST_F(InputInjectorTest, StartsAtThePointer) {
  InputInjector injector(1, system, clock);
  EXPECT_EQ(injector.position(), (InputSystem::Point{100, 100}));
  // The start position is taken at construction, so the unknown pointer needs a second injector;
  // it falls back to the origin.
  system.pointer.reset();
  InputInjector unknown(1, system, clock);
  EXPECT_EQ(unknown.position(), (InputSystem::Point{0, 0}));
}

TEST_F(InputInjectorTest, AbsoluteMovesAreClampedToTheDisplay) {
  struct Case {
    float x, y;
    InputSystem::Point expected;
  };
  // Coordinates are fractions of the display, scaled by its size less one: 0.5 × 1919 = 959.5 and
  // 0.5 × 1079 = 539.5. Values outside 0 to 1 stop at the edge, so 1.5 ends at 1919 and -2 at 0.
  const Case cases[] = {
      {0, 0, {0, 0}},
      {1, 1, {1919, 1079}},
      {1.5f, -2, {1919, 0}},
      {0.5f, 0.5f, {959.5, 539.5}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.x) + "," + std::to_string(c.y));
    InputInjector injector(1, system, clock);
    system.posted.clear();
    injector.handle(InputEvent::MouseAbsolute{c.x, c.y});
    ASSERT_EQ(system.posted.size(), 1u);
    const auto move = std::get<InputSystem::MouseEvent>(system.posted[0]);
    EXPECT_EQ(move.type, InputSystem::moved);
    EXPECT_EQ(move.location, c.expected);
    // The pointer really went from 100,100 to the target, but an absolute move reports no delta.
    EXPECT_EQ(move.dx, 0);
  }
}

TEST_F(InputInjectorTest, UnusableInputPostsNothing) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  struct Case {
    const char* name;
    InputEvent event;
    std::optional<InputSystem::Rect> bounds;
  };
  // NaN needs a check of its own, because every ordered comparison with it is false and a clamp
  // would let it through. A zero-width display has no valid point either: its largest x would be
  // -1, below its smallest.
  const Case cases[] = {
      {"absolute NaN", InputEvent::MouseAbsolute{nan, 0}, InputSystem::Rect{0, 0, 100, 100}},
      {"relative infinite", InputEvent::MouseRelative{inf, 0}, InputSystem::Rect{0, 0, 100, 100}},
      {"scroll NaN", InputEvent::Scroll{0, nan, ScrollPhase::none, ScrollPhase::none, false},
       InputSystem::Rect{0, 0, 100, 100}},
      {"absolute without bounds", InputEvent::MouseAbsolute{0.5f, 0.5f}, std::nullopt},
      {"absolute on a zero-width display", InputEvent::MouseAbsolute{0.5f, 0.5f}, InputSystem::Rect{0, 0, 0, 100}},
      {"press without bounds", InputEvent::Button{MouseButton::left, true}, std::nullopt},
      {"relative pointer state", PointerState{1, 0, 0, PointerState::RelativeMotion{5, 5}},
       InputSystem::Rect{0, 0, 100, 100}},
      {"empty text", InputEvent::Text{""}, InputSystem::Rect{0, 0, 100, 100}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Bounds are set before the injector is built, so the case holds from its first moment.
    system.bounds = c.bounds;
    system.posted.clear();
    InputInjector injector(1, system, clock);
    injector.handle(c.event);
    EXPECT_TRUE(system.posted.empty());
    injector.releaseAll();  // a dropped press holds nothing
    EXPECT_TRUE(system.posted.empty());
  }
}

TEST_F(InputInjectorTest, RelativeMovesAreClampedAndRounded) {
  system.pointer = InputSystem::Point{1000, 500};
  InputInjector injector(1, system, clock);
  injector.handle(InputEvent::MouseRelative{30000, 0});
  // The delta of 30000 was cut to 16384 and the position to 1919. This move starts from that
  // clamped position: 1919 - 3 = 1916 and 500 + 1 = 501.
  injector.handle(InputEvent::MouseRelative{-2.5f, 0.5f});
  const auto moves = system.all<InputSystem::MouseEvent>();
  ASSERT_EQ(moves.size(), 2u);
  EXPECT_EQ(moves[0].dx, 16384);
  EXPECT_EQ(moves[0].location, (InputSystem::Point{1919, 500}));  // never beyond maxX - 1
  EXPECT_EQ(moves[1].dx, -3);  // halves away from zero
  EXPECT_EQ(moves[1].dy, 1);
  EXPECT_EQ(moves[1].location, (InputSystem::Point{1916, 501}));
}

TEST_F(InputInjectorTest, ClickCounting) {
  InputInjector injector(1, system, clock);
  // Dividing by 1919 undoes the injector's scaling, so at(103) puts the pointer at x = 103 on the
  // 1920-wide display.
  const auto at = [&](float x) { injector.handle(InputEvent::MouseAbsolute{x / 1919.0f, 0.5f}); };
  // The clock does not move between press and release, so only the explicit advances separate the
  // clicks.
  const auto click = [&](MouseButton b) {
    injector.handle(InputEvent::Button{b, true});
    injector.handle(InputEvent::Button{b, false});
  };
  at(100);
  click(MouseButton::left);
  clock.advance(200'000);
  at(103);  // 3 points away, 0.2 s later
  click(MouseButton::left);
  clock.advance(200'000);
  at(109);  // 6 points from the last press
  click(MouseButton::left);
  // Same place and same instant as the left click before it, so only the change of button can
  // explain a count of 1.
  click(MouseButton::right);  // another button
  clock.advance(600'000);
  click(MouseButton::right);  // beyond the interval
  std::vector<int> presses;
  std::vector<int> releases;
  for (const auto& e : system.all<InputSystem::MouseEvent>()) {
    if (e.type == InputSystem::leftDown || e.type == InputSystem::rightDown) presses.push_back(e.clickState);
    if (e.type == InputSystem::leftUp || e.type == InputSystem::rightUp) releases.push_back(e.clickState);
  }
  // The second press counts 2, being near and soon enough. The third is 6 points from the second
  // and starts again at 1. The cases place the distance limit between 3 and 6 points and the
  // interval between 0.2 s and 0.6 s, no closer.
  EXPECT_EQ(presses, (std::vector<int>{1, 2, 1, 1, 1}));
  EXPECT_EQ(releases, presses);  // a release reports the press's count
}

TEST_F(InputInjectorTest, ButtonKindsAndDrags) {
  struct Case {
    MouseButton button;
    InputSystem::MouseType down, up, drag;
    // Back and forward drags report button 2 like the middle one, although their presses carry
    // their own number.
    int dragButton;
  };
  const Case cases[] = {
      {MouseButton::left, InputSystem::leftDown, InputSystem::leftUp, InputSystem::leftDragged, 0},
      {MouseButton::right, InputSystem::rightDown, InputSystem::rightUp, InputSystem::rightDragged, 1},
      {MouseButton::middle, InputSystem::otherDown, InputSystem::otherUp, InputSystem::otherDragged, 2},
      {MouseButton::back, InputSystem::otherDown, InputSystem::otherUp, InputSystem::otherDragged, 2},
      {MouseButton::forward, InputSystem::otherDown, InputSystem::otherUp, InputSystem::otherDragged, 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.button));
    system.posted.clear();
    InputInjector injector(1, system, clock);
    // Shift goes down first, so that the button press can be seen to carry the modifiers held at
    // the time.
    injector.handle(InputEvent::Key{56, true, ModifierFlags::shift});
    injector.handle(InputEvent::Button{c.button, true});
    // A relative move while a button is down must come out as that button's drag, not as a plain
    // move.
    injector.handle(InputEvent::MouseRelative{4, 0});
    injector.handle(InputEvent::Button{c.button, false});
    // The Shift key event is filtered out here, which leaves press, drag and release.
    const auto events = system.all<InputSystem::MouseEvent>();
    ASSERT_EQ(events.size(), 3u);
    EXPECT_EQ(events[0].type, c.down);
    EXPECT_EQ(events[0].button, static_cast<int>(c.button));
    EXPECT_EQ(events[0].flags, ModifierFlags::shift.rawValue);
    EXPECT_EQ(events[1].type, c.drag);
    EXPECT_EQ(events[1].button, c.dragButton);
    EXPECT_EQ(events[2].type, c.up);
  }
}

TEST_F(InputInjectorTest, TextIsCutIntoWholeCharacters) {
  struct Case {
    const char* name;
    std::string text;
    // Expected length of each piece in UTF-16 units, not in bytes or characters.
    std::vector<size_t> pieceUnits;
  };
  // 19 + 2 + 1 = 22 units. A cut at 20 would fall inside the pair, so the first piece stops at 19
  // and the second takes the pair and the 'b', 3 units.
  std::string pairAcross20 = std::string(19, 'a') + "\xF0\x9F\x98\x80" + "b";  // U+1F600 at units 19-20
  const Case cases[] = {
      {"45 units", std::string(45, 'x'), {20, 20, 5}},
      {"exactly 20", std::string(20, 'x'), {20}},
      {"a surrogate pair is never split", pairAcross20, {19, 3}},
      {"pairs only", "\xF0\x9F\x98\x80\xF0\x9F\x98\x80\xF0\x9F\x98\x80", {6}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    system.posted.clear();
    InputInjector injector(1, system, clock);
    injector.handle(InputEvent::Text{c.text});
    const auto texts = system.all<InputSystem::TextEvent>();
    ASSERT_EQ(texts.size(), c.pieceUnits.size());
    for (size_t i = 0; i < texts.size(); ++i) {
      EXPECT_EQ(texts[i].units.size(), c.pieceUnits[i]);
      const char16_t last = texts[i].units.back();
      // A high surrogate means nothing without the low one after it, so a piece ending in one
      // would have cut a character in half.
      EXPECT_FALSE(last >= 0xD800 && last <= 0xDBFF) << "piece ends in a high surrogate";
    }
  }
  EXPECT_EQ(InputInjector::textPieces("\xF0\x9F\x98\x80", 20)[0], std::u16string(u"\U0001F600"));
  // The literal is split because 'b' is a hex digit and would otherwise become part of the \xFF
  // escape.
  EXPECT_EQ(InputInjector::textPieces("a\xFF" "b", 20)[0], std::u16string(u"a\uFFFDb"));  // invalid byte
  // These bytes would decode to U+D800, which UTF-8 does not allow; each of the three is replaced
  // by its own U+FFFD.
  EXPECT_EQ(InputInjector::textPieces("\xED\xA0\x80", 20)[0], std::u16string(u"\uFFFD\uFFFD\uFFFD"));  // encoded surrogate
}

TEST_F(InputInjectorTest, GuestKeyFiltering) {
  const auto cmdOptCtrl = ModifierFlags::control | ModifierFlags::option | ModifierFlags::command;
  struct Case {
    const char* name;
    InputEvent::Key key;
    bool allowed;
  };
  // Key 28 is refused only with all three modifiers together; two of them are not enough. The F15
  // case is a release, so the filter must not look at presses alone.
  const Case cases[] = {
      {"volume up", {72, true, {}}, false},
      {"mute", {74, true, {}}, false},
      {"F15", {113, false, {}}, false},
      {"key 28 with control, option and command", {28, true, cmdOptCtrl}, false},
      {"key 28 with control and option", {28, true, ModifierFlags::control | ModifierFlags::option}, true},
      {"an ordinary key", {0, true, cmdOptCtrl}, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(InputInjector::allowsForGuest(c.key), c.allowed);
    // allowsForGuest() gives the same verdict whatever the setting; handle() acts on it only when
    // the restriction is on. A refused key therefore still posts one event with restricted false.
    for (bool restricted : {false, true}) {
      system.posted.clear();
      InputInjector injector(1, system, clock);
      injector.setRestrictsSystemKeys(restricted);
      injector.handle(c.key);
      EXPECT_EQ(system.posted.size(), (!restricted || c.allowed) ? 1u : 0u);
    }
  }
  // A pointer move passes the filter, which is about keys.
  EXPECT_TRUE(InputInjector::allowsForGuest(InputEvent::MouseAbsolute{0, 0}));
}

TEST_F(InputInjectorTest, ReleaseAllLetsGoOnce) {
  InputInjector injector(1, system, clock);
  injector.handle(InputEvent::Key{0, true, {}});
  injector.handle(InputEvent::Key{56, true, ModifierFlags::shift});
  injector.handle(InputEvent::Button{MouseButton::left, true});
  // Drops the three presses, so what follows counts releases alone.
  system.posted.clear();
  injector.handle(InputEvent::ReleaseAll{});
  const auto mouse = system.all<InputSystem::MouseEvent>();
  ASSERT_EQ(mouse.size(), 1u);
  EXPECT_EQ(mouse[0].type, InputSystem::leftUp);
  // The button goes up with Shift still in its flags, whereas both key releases carry none.
  EXPECT_EQ(mouse[0].flags, ModifierFlags::shift.rawValue);
  auto keys = system.all<InputSystem::KeyEvent>();
  ASSERT_EQ(keys.size(), 2u);
  for (const auto& k : keys) {
    EXPECT_FALSE(k.down);
    EXPECT_EQ(k.flags, 0u);
  }
  system.posted.clear();
  injector.releaseAll();
  EXPECT_TRUE(system.posted.empty());
  injector.handle(InputEvent::MouseRelative{1, 0});
  EXPECT_EQ(system.all<InputSystem::MouseEvent>()[0].flags, 0u);  // modifiers were reset
}

TEST_F(InputInjectorTest, ScrollPhasesAndDeltas) {
  struct Case {
    ScrollPhase phase, momentum;
    // The two fields use different codes: ended and cancelled are 4 and 8 as a scroll phase but
    // both 3 as momentum, and mayBegin has no momentum code and gives 0.
    int phaseField, momentumField;
  };
  const Case cases[] = {
      {ScrollPhase::none, ScrollPhase::none, 0, 0},        {ScrollPhase::began, ScrollPhase::began, 1, 1},
      {ScrollPhase::changed, ScrollPhase::changed, 2, 2},  {ScrollPhase::ended, ScrollPhase::ended, 4, 3},
      {ScrollPhase::cancelled, ScrollPhase::cancelled, 8, 3}, {ScrollPhase::mayBegin, ScrollPhase::mayBegin, 128, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.phaseField);
    system.posted.clear();
    InputInjector injector(1, system, clock);
    // Scroll deltas follow the rules of relative moves: -2.5 rounds away from zero to -3, and
    // 40000 is cut to 16384.
    injector.handle(InputEvent::Scroll{-2.5f, 40000, c.phase, c.momentum, true});
    const auto scrolls = system.all<InputSystem::ScrollEvent>();
    ASSERT_EQ(scrolls.size(), 1u);
    EXPECT_EQ(scrolls[0].scrollPhase, c.phaseField);
    EXPECT_EQ(scrolls[0].momentumPhase, c.momentumField);
    EXPECT_EQ(scrolls[0].dy, 16384);
    EXPECT_EQ(scrolls[0].dx, -3);
    EXPECT_TRUE(scrolls[0].continuous);
    EXPECT_EQ(scrolls[0].location, (InputSystem::Point{100, 100}));
  }
}

TEST(InputInjectorMarkerTest, MarkerSpellsItsLetters) {
  std::string letters;
  // Reads the 64-bit marker from its highest byte down, 56 to 0 in steps of 8, which gives eight
  // letters.
  for (int shift = 56; shift >= 0; shift -= 8) {
    letters.push_back(static_cast<char>((InputInjector::eventMarker >> shift) & 0xff));
  }
  EXPECT_EQ(letters, "HLVRNINP");
}

}  // namespace
}  // namespace halvern::capture
