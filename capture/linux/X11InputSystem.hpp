#pragma once

#include <array>
#include <deque>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "capture/InputSystem.hpp"
#include "capture/linux/X11Handles.hpp"

namespace halvern::capture::platform {

// Posts input through XTest, so every event comes from the server's XTEST
// slave devices (see InputInjector::eventMarker). Keys go through the key
// table and the server's keyboard mapping; modifier flags are matched by
// pressing or releasing modifier keys of our own around a key; text is
// typed character by character, on a spare key code remapped for characters
// the keymap lacks; scrolling becomes presses of buttons 4–7.
class X11InputSystem final : public InputSystem {
 public:
  struct Config {
    int pixelsPerClick = 20;  // continuous scrolling: pixels per wheel click
  };

  explicit X11InputSystem(const std::string& displayName, Config config);
  explicit X11InputSystem(const std::string& displayName = {}) : X11InputSystem(displayName, Config{}) {}
  ~X11InputSystem() override;

  // The XTEST extension is present.
  [[nodiscard]] bool hasPermission() override { return xtest_; }
  [[nodiscard]] std::optional<Rect> displayBounds(uint32_t displayID) override;
  [[nodiscard]] std::optional<Point> pointerLocation() override;
  void post(const KeyEvent& event) override;
  void post(const TextEvent& event) override;
  void post(const MouseEvent& event) override;
  void post(const ScrollEvent& event) override;

  // The XInput2 ids of the XTEST slave devices: an event whose sourceid is
  // one of these was injected (by us or another XTest client).
  [[nodiscard]] std::vector<uint16_t> xtestDeviceIds();

 private:
  enum Modifier { shift, control, alt, super, modifierCount };

  void loadKeymap();
  // A key code and whether Shift is needed for it (column 1), or nothing.
  [[nodiscard]] std::optional<std::pair<uint8_t, bool>> findKeysym(uint32_t keysym) const;
  // A spare key code now mapped to `keysym` (least recently used first).
  [[nodiscard]] std::optional<uint8_t> mapScratch(uint32_t keysym);
  void fakeKey(uint8_t keycode, bool down);
  void fakeButton(uint8_t button, bool down);
  void fakeMotion(Point location);
  // Presses or releases our own modifier keys until the held set matches.
  void syncModifiers(uint32_t flags);
  void setSynthetic(Modifier modifier, bool held);
  [[nodiscard]] static std::optional<Modifier> modifierOf(uint32_t keysym);
  void typeCharacter(char32_t character);

  X11Session session_;
  Config config_;
  bool xtest_ = false;
  uint8_t minKeycode_ = 8;
  uint8_t maxKeycode_ = 255;
  int keysymsPerKeycode_ = 0;
  std::vector<uint32_t> keymap_;   // (max - min + 1) × keysymsPerKeycode_
  std::deque<uint8_t> scratch_;    // spare key codes, least recently used first
  std::array<bool, modifierCount> explicitHeld_{};   // by the viewer's own modifier keys
  std::array<bool, modifierCount> syntheticHeld_{};  // by us, to match flags
  std::set<uint8_t> heldKeycodes_;
  int scrollRemainderX_ = 0;
  int scrollRemainderY_ = 0;
};

}  // namespace halvern::capture::platform
