/*
 * Turns key, text, mouse and scroll events into fake input through the XTEST extension. Keys are
 * looked up in a local copy of the server's keymap, and a keysym missing there is put on a spare
 * keycode. Modifiers are tracked in two sets: those the viewer pressed as keys, and synthetic ones
 * pressed here to match an event's flags. The synthetic set is adjusted before an ordinary key or
 * a button goes out. The helpers only queue requests, so each post() that sends input ends with a
 * flush.
 */
#include "capture/linux/X11InputSystem.hpp"

#include <xcb/xinput.h>
#include <xcb/xtest.h>

#include <cmath>
#include <cstdlib>

#include "capture/linux/X11KeyTable.hpp"
#include "capture/linux/X11Monitors.hpp"

namespace halvern::capture::platform {
namespace {

constexpr uint32_t kShiftL = 0xffe1;
constexpr uint32_t kControlL = 0xffe3;
constexpr uint32_t kAltL = 0xffe9;
constexpr uint32_t kSuperL = 0xffeb;
// This array and the next are indexed by Modifier, so their entries must keep that enum's order.
constexpr uint32_t kModifierKeysyms[] = {kShiftL, kControlL, kAltL, kSuperL};
// The viewer's flag bits for shift, control, option and command.
constexpr uint32_t kModifierFlags[] = {0x20000, 0x40000, 0x80000, 0x100000};

// X buttons for left, right, middle, back and forward.
constexpr uint8_t kButtons[] = {1, 3, 2, 8, 9};

}  // namespace

X11InputSystem::X11InputSystem(const std::string& displayName, Config config)
    : session_(X11Session::open(displayName)), config_(config) {
  if (!session_.ok()) return;
  xcb_connection_t* c = session_.get();
  XcbReply<xcb_test_get_version_reply_t> version(
      xcb_test_get_version_reply(c, xcb_test_get_version(c, 2, 2), nullptr));
  // A missing reply leaves this false, which turns every post() and the destructor's releases into
  // no-ops.
  xtest_ = version != nullptr;
  const xcb_setup_t* setup = xcb_get_setup(c);
  minKeycode_ = setup->min_keycode;
  maxKeycode_ = setup->max_keycode;
  loadKeymap();
}

X11InputSystem::~X11InputSystem() {
  if (!xtest_) return;
  // Nothing we pressed stays down when we go.
  for (int m = 0; m < modifierCount; ++m) setSynthetic(static_cast<Modifier>(m), false);
  // A copy, because fakeKey() erases from heldKeycodes_ and would invalidate the loop's iterator.
  const auto held = heldKeycodes_;
  for (uint8_t keycode : held) fakeKey(keycode, false);
  xcb_flush(session_.get());
}

void X11InputSystem::loadKeymap() {
  xcb_connection_t* c = session_.get();
  // X keycodes lie between 8 and 255, so the count is at most 248 and fits the request's single
  // byte.
  const uint8_t count = static_cast<uint8_t>(maxKeycode_ - minKeycode_ + 1);
  XcbReply<xcb_get_keyboard_mapping_reply_t> mapping(
      xcb_get_keyboard_mapping_reply(c, xcb_get_keyboard_mapping(c, minKeycode_, count), nullptr));
  if (!mapping) return;
  keysymsPerKeycode_ = mapping->keysyms_per_keycode;
  const xcb_keysym_t* syms = xcb_get_keyboard_mapping_keysyms(mapping.get());
  // The table is flat, with one row of keysyms per keycode. With a lowest keycode of 8 and 7
  // keysyms per keycode, keycode 38 in column 1 sits at 30 * 7 + 1 = 211.
  keymap_.assign(syms, syms + xcb_get_keyboard_mapping_keysyms_length(mapping.get()));
  scratch_.clear();
  for (int k = 0; k < count; ++k) {
    bool empty = true;
    for (int col = 0; col < keysymsPerKeycode_; ++col) {
      if (keymap_[static_cast<size_t>(k * keysymsPerKeycode_ + col)] != 0) empty = false;
    }
    // A keycode with no keysym in any column is spare and may be remapped by mapScratch().
    if (empty) scratch_.push_back(static_cast<uint8_t>(minKeycode_ + k));
  }
}

std::optional<std::pair<uint8_t, bool>> X11InputSystem::findKeysym(uint32_t keysym) const {
  if (keysymsPerKeycode_ == 0) return std::nullopt;
  const int count = static_cast<int>(keymap_.size()) / keysymsPerKeycode_;
  // The outer loop runs over columns, so an unshifted match on any key is preferred to a shifted
  // one. The returned flag is true when the keysym was found in column 1 and needs Shift. Further
  // columns are not searched.
  for (int column = 0; column < std::min(2, keysymsPerKeycode_); ++column) {
    for (int k = 0; k < count; ++k) {
      if (keymap_[static_cast<size_t>(k * keysymsPerKeycode_ + column)] == keysym) {
        return std::make_pair(static_cast<uint8_t>(minKeycode_ + k), column == 1);
      }
    }
  }
  return std::nullopt;
}

std::optional<uint8_t> X11InputSystem::mapScratch(uint32_t keysym) {
  if (scratch_.empty() || keysymsPerKeycode_ == 0) return std::nullopt;
  const uint8_t keycode = scratch_.front();
  scratch_.pop_front();
  // Moving the used keycode to the back reuses the oldest assignment first: with three spare
  // keycodes, the fourth new keysym replaces the first.
  scratch_.push_back(keycode);
  std::vector<xcb_keysym_t> syms(static_cast<size_t>(keysymsPerKeycode_), 0);
  syms[0] = keysym;
  // The same keysym in both columns makes the key give the same character whether or not Shift is
  // down.
  if (keysymsPerKeycode_ > 1) syms[1] = keysym;
  xcb_change_keyboard_mapping(session_.get(), 1, keycode, static_cast<uint8_t>(keysymsPerKeycode_), syms.data());
  // Kept mapped after use (no restore): clients that read the key later
  // still see the character, and repeated characters cost no remapping.
  std::copy(syms.begin(), syms.end(),
            keymap_.begin() + static_cast<std::ptrdiff_t>((keycode - minKeycode_) * keysymsPerKeycode_));
  return keycode;
}

void X11InputSystem::fakeKey(uint8_t keycode, bool down) {
  xcb_test_fake_input(session_.get(), down ? XCB_KEY_PRESS : XCB_KEY_RELEASE, keycode, XCB_CURRENT_TIME, XCB_NONE, 0,
                      0, 0);
  // Key presses and releases all pass through here, so this set tells the destructor what is still
  // down.
  if (down) {
    heldKeycodes_.insert(keycode);
  } else {
    heldKeycodes_.erase(keycode);
  }
}

void X11InputSystem::fakeButton(uint8_t button, bool down) {
  xcb_test_fake_input(session_.get(), down ? XCB_BUTTON_PRESS : XCB_BUTTON_RELEASE, button, XCB_CURRENT_TIME,
                      XCB_NONE, 0, 0, 0);
}

void X11InputSystem::fakeMotion(Point location) {
  // A detail of 0 makes the motion absolute, in root window coordinates, and each coordinate is
  // rounded to the nearest pixel.
  xcb_test_fake_input(session_.get(), XCB_MOTION_NOTIFY, 0, XCB_CURRENT_TIME, session_.root(),
                      static_cast<int16_t>(std::lround(location.x)), static_cast<int16_t>(std::lround(location.y)),
                      0);
}

std::optional<X11InputSystem::Modifier> X11InputSystem::modifierOf(uint32_t keysym) {
  // The left and right keys of a pair share one modifier, and so one entry in the held arrays.
  switch (keysym) {
    case 0xffe1:
    case 0xffe2: return shift;
    case 0xffe3:
    case 0xffe4: return control;
    case 0xffe9:
    case 0xffea: return alt;
    case 0xffeb:
    case 0xffec: return super;
    default: return std::nullopt;
  }
}

void X11InputSystem::setSynthetic(Modifier modifier, bool held) {
  if (syntheticHeld_[modifier] == held) return;
  auto key = findKeysym(kModifierKeysyms[modifier]);
  // Without such a key in the keymap the state is left as it was, so nothing is recorded as held
  // that was not pressed.
  if (!key) return;
  fakeKey(key->first, held);
  syntheticHeld_[modifier] = held;
}

void X11InputSystem::syncModifiers(uint32_t flags) {
  for (int m = 0; m < modifierCount; ++m) {
    const auto modifier = static_cast<Modifier>(m);
    const bool wanted = (flags & kModifierFlags[m]) != 0;
    // A modifier the viewer already holds as a key is not pressed again. With flags 0x60000 (shift
    // and control) and control held by the viewer, only Shift is pressed here; synthetic modifiers
    // no longer wanted are released.
    setSynthetic(modifier, wanted && !explicitHeld_[m]);
  }
}

std::optional<InputSystem::Rect> X11InputSystem::displayBounds(uint32_t displayID) {
  return monitorBounds(session_, displayID);
}

std::optional<InputSystem::Point> X11InputSystem::pointerLocation() { return pointerOnRoot(session_); }

void X11InputSystem::post(const KeyEvent& event) {
  if (!xtest_) return;
  const auto keysym = keysymForKeyCode(event.code);
  if (!keysym) return;
  auto key = findKeysym(*keysym);
  if (!key) {
    auto scratch = mapScratch(*keysym);
    if (!scratch) return;
    // False, since mapScratch() places the keysym in the unshifted column too.
    key = std::make_pair(*scratch, false);
  }
  if (const auto modifier = modifierOf(*keysym)) {
    // The viewer's own modifier key: it is the modifier, no matching needed.
    if (event.down && syntheticHeld_[*modifier]) setSynthetic(*modifier, false);
    // From here on syncModifiers() leaves this modifier to the viewer's key. A synthetic press had
    // to be released first, or a later sync would release the key while the viewer still holds it.
    explicitHeld_[*modifier] = event.down;
  } else {
    syncModifiers(event.flags);
  }
  // The Shift flag from findKeysym() is not used here, because a key event brings its modifiers in
  // its flags.
  fakeKey(key->first, event.down);
  xcb_flush(session_.get());
}

void X11InputSystem::typeCharacter(char32_t character) {
  const uint32_t keysym = keysymForCharacter(character);
  auto key = findKeysym(keysym);
  if (!key) {
    auto scratch = mapScratch(keysym);
    if (!scratch) return;
    key = std::make_pair(*scratch, false);
  }
  // A character found only in the shifted column goes out as Shift down, key down, key up, Shift
  // up. If the viewer already holds Shift, that press serves instead.
  const bool needShift = key->second && !explicitHeld_[shift];
  if (needShift) setSynthetic(shift, true);
  fakeKey(key->first, true);
  fakeKey(key->first, false);
  if (needShift) setSynthetic(shift, false);
}

void X11InputSystem::post(const TextEvent& event) {
  if (!xtest_) return;
  // Releases synthetic modifiers left from an earlier key or click, so that the text is not taken
  // for shortcuts.
  syncModifiers(0);  // text carries no flags
  const std::u16string& units = event.units;
  for (size_t i = 0; i < units.size(); ++i) {
    char32_t character = units[i];
    if (character >= 0xD800 && character <= 0xDBFF && i + 1 < units.size() && units[i + 1] >= 0xDC00 &&
        units[i + 1] <= 0xDFFF) {
      // Joins a surrogate pair: 0xD83D and 0xDE00 give 0x10000 + 0xF400 + 0x200 = 0x1F600. The
      // second unit is then skipped.
      character = 0x10000 + ((character - 0xD800) << 10) + (units[i + 1] - 0xDC00);
      ++i;
    } else if (character >= 0xD800 && character <= 0xDFFF) {
      character = 0xFFFD;  // a lone surrogate
    }
    typeCharacter(character);
  }
  xcb_flush(session_.get());
}

void X11InputSystem::post(const MouseEvent& event) {
  if (!xtest_) return;
  switch (event.type) {
    case moved:
    case leftDragged:
    case rightDragged:
    case otherDragged:
      fakeMotion(event.location);
      break;
    case leftDown:
    case rightDown:
    case otherDown:
    case leftUp:
    case rightUp:
    case otherUp: {
      // Keeps the index inside kButtons; an event for another button is dropped before modifiers
      // or pointer change.
      if (event.button < 0 || event.button > 4) return;
      const bool down = event.type == leftDown || event.type == rightDown || event.type == otherDown;
      syncModifiers(event.flags);
      fakeMotion(event.location);  // the press lands where the injector believes the pointer is
      fakeButton(kButtons[event.button], down);
      break;
    }
  }
  xcb_flush(session_.get());
}

void X11InputSystem::post(const ScrollEvent& event) {
  if (!xtest_) return;
  // Positive dy scrolls up (button 4), positive dx scrolls left (button 6).
  const auto clicks = [&](int32_t delta, int& remainder) {
    if (delta == 0) return 0;
    // A wheel step gives at least one click however small it is. With 10 pixels per click, 25
    // gives 2 clicks and 3 still gives 1. Any fraction left from continuous scrolling is
    // discarded.
    if (!event.continuous) {
      remainder = 0;
      return delta > 0 ? std::max(1, static_cast<int>(delta / config_.pixelsPerClick))
                       : std::min(-1, static_cast<int>(delta / config_.pixelsPerClick));
    }
    // Continuous deltas add up until they make whole clicks. With 10 pixels per click, three
    // deltas of 4 give 0, 0 and 1 click and leave 2. Division truncates toward zero, so the other
    // direction mirrors this. pixelsPerClick must not be zero.
    remainder += delta;
    const int whole = remainder / config_.pixelsPerClick;
    remainder -= whole * config_.pixelsPerClick;
    return whole;
  };
  const auto press = [&](uint8_t button, int count) {
    for (int i = 0; i < count; ++i) {
      fakeButton(button, true);
      fakeButton(button, false);
    }
  };
  const int vertical = clicks(event.dy, scrollRemainderY_);
  const int horizontal = clicks(event.dx, scrollRemainderX_);
  // For a zero count the button choice does not matter, as press() then sends nothing.
  press(vertical > 0 ? 4 : 5, std::abs(vertical));
  press(horizontal > 0 ? 6 : 7, std::abs(horizontal));
  xcb_flush(session_.get());
}

std::vector<uint16_t> X11InputSystem::xtestDeviceIds() {
  std::vector<uint16_t> ids;
  if (!session_.ok()) return ids;
  xcb_connection_t* c = session_.get();
  // XInput 2 expects a client to announce its version before it makes other requests.
  XcbReply<xcb_input_xi_query_version_reply_t> version(
      xcb_input_xi_query_version_reply(c, xcb_input_xi_query_version(c, 2, 0), nullptr));
  if (!version) return ids;
  XcbReply<xcb_input_xi_query_device_reply_t> devices(
      xcb_input_xi_query_device_reply(c, xcb_input_xi_query_device(c, XCB_INPUT_DEVICE_ALL), nullptr));
  if (!devices) return ids;
  for (auto it = xcb_input_xi_query_device_infos_iterator(devices.get()); it.rem > 0;
       xcb_input_xi_device_info_next(&it)) {
    // The name in the reply is not null-terminated, so its length has to be passed.
    const std::string name(xcb_input_xi_device_info_name(it.data),
                           static_cast<size_t>(xcb_input_xi_device_info_name_length(it.data)));
    const bool slave = it.data->type == XCB_INPUT_DEVICE_TYPE_SLAVE_POINTER ||
                       it.data->type == XCB_INPUT_DEVICE_TYPE_SLAVE_KEYBOARD;
    // The X server puts "XTEST" in the names of the slave devices that carry fake input; master
    // devices are left out by type.
    if (slave && name.find("XTEST") != std::string::npos) ids.push_back(it.data->deviceid);
  }
  return ids;
}

}  // namespace halvern::capture::platform
