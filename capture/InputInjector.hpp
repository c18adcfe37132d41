#pragma once

#include <cstdint>
#include <optional>
#include <set>
#include <string_view>
#include <vector>

#include "base/Clock.hpp"
#include "capture/InputSystem.hpp"
#include "viewer-protocol/InputEvent.hpp"

namespace halvern::capture {

// Turns a viewer's input events into system input events for one display:
// keys with modifiers, typed text, absolute and relative pointer movement,
// buttons with click counting, and scrolling with phases. It tracks what it
// holds down so releaseAll() can let go of everything, and it can refuse a
// few system keys for guest sessions.
//
// No lock: one serial context calls it. `system` and `clock` (the uptime
// clock, for click counting) must outlive the injector.
class InputInjector {
 public:
  // The injected-input marker, the ASCII letters "HLVRNINP" as a big-endian
  // 64-bit value. An X event has no room for it: on X11, injected events are
  // recognised by their XInput2 `sourceid` being one of the server's XTEST
  // slave devices ("Virtual core XTEST pointer/keyboard"), through which
  // every event of this injector is posted. Readers of the marker compare
  // source ids (platform::X11InputSystem::xtestDeviceIds()).
  static constexpr int64_t eventMarker = 0x484C56524E494E50;

  // Volume up, volume down, mute, F14, F15 and three further system keys.
  static constexpr uint16_t guestBlockedKeys[] = {72, 73, 74, 107, 113, 144, 145, 127};

  struct Config {
    uint64_t doubleClickIntervalMicros = 500'000;
  };

  InputInjector(uint32_t displayID, InputSystem& system, const base::Clock& clock, Config config);
  InputInjector(uint32_t displayID, InputSystem& system, const base::Clock& clock)
      : InputInjector(displayID, system, clock, Config{}) {}

  [[nodiscard]] static bool hasPermission(InputSystem& system) { return system.hasPermission(); }
  // False for blocked keys and for key 28 with control, option and command together.
  [[nodiscard]] static bool allowsForGuest(const viewer_protocol::InputEvent& event);

  // Injects one event; events that cannot be applied are dropped.
  void handle(const viewer_protocol::InputEvent& event);
  // Lets go of every held button and key.
  void releaseAll();

  [[nodiscard]] bool restrictsSystemKeys() const { return restrictsSystemKeys_; }
  void setRestrictsSystemKeys(bool restricts) { restrictsSystemKeys_ = restricts; }
  void setDisplay(uint32_t displayID) { displayID_ = displayID; }
  [[nodiscard]] uint32_t displayID() const { return displayID_; }
  [[nodiscard]] InputSystem::Point position() const { return position_; }

  // Splits UTF-8 text into pieces of at most `maxUnits` UTF-16 units, never
  // inside a character (a surrogate pair stays whole). Invalid UTF-8 becomes
  // U+FFFD.
  [[nodiscard]] static std::vector<std::u16string> textPieces(std::string_view utf8, size_t maxUnits = 20);

 private:
  struct LastClick {
    viewer_protocol::MouseButton button;
    uint64_t micros;
    InputSystem::Point position;
    int count;
  };

  void key(const viewer_protocol::InputEvent::Key& event);
  void moveAbsolute(float x, float y);
  void moveRelative(float dx, float dy);
  void button(viewer_protocol::MouseButton button, bool down);
  void scroll(const viewer_protocol::InputEvent::Scroll& event);
  void postMove(int dx, int dy);
  [[nodiscard]] std::optional<InputSystem::Rect> usableBounds() const;
  [[nodiscard]] int clickCount(viewer_protocol::MouseButton button, bool down);

  uint32_t displayID_;
  InputSystem* system_;       // not owned
  const base::Clock* clock_;  // not owned
  Config config_;
  bool restrictsSystemKeys_ = false;
  InputSystem::Point position_;
  std::set<uint16_t> pressedKeys_;
  std::set<viewer_protocol::MouseButton> pressedButtons_;
  uint32_t modifiers_ = 0;
  std::optional<LastClick> lastClick_;
};

}  // namespace halvern::capture
