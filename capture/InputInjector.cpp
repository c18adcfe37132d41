/*
 * Translates remote input into InputSystem::post() calls and keeps the state that single events
 * lack. handle() picks a branch by event type; pointer moves update position_ and end in
 * postMove(), while buttons and scrolls use the position left by the last move. Key events refresh
 * modifiers_, which later moves and clicks carry. Held buttons turn moves into drags and, together
 * with the held keys, tell releaseAll() what to let go.
 */
#include "capture/InputInjector.hpp"

#include <algorithm>
#include <cmath>
#include <type_traits>
#include <utility>

namespace halvern::capture {
namespace {

using viewer_protocol::InputEvent;
using viewer_protocol::ModifierFlags;
using viewer_protocol::MouseButton;
using viewer_protocol::ScrollPhase;

// Bounds a delta before it is cast to an integer, as casting a double outside the integer's range
// is undefined.
constexpr double kMaxDelta = 16384.0;

double clampDelta(double value) { return std::clamp(value, -kMaxDelta, kMaxDelta); }

// Next code point of UTF-8 text at `i`; invalid or truncated sequences and
// surrogates give U+FFFD and advance by one byte.
char32_t nextCodePoint(std::string_view text, size_t& i) {
  const auto byte = [&](size_t at) { return static_cast<unsigned char>(text[at]); };
  const unsigned char lead = byte(i);
  int length = 0;
  char32_t cp = 0;
  if (lead < 0x80) {
    ++i;
    return lead;
  } else if ((lead & 0xE0) == 0xC0) {
    length = 2;
    // The lead byte gives its low bits and each following byte six more: C3 A9 starts as 0x03 and
    // becomes (0x03 << 6) | 0x29 = U+00E9.
    cp = lead & 0x1F;
  } else if ((lead & 0xF0) == 0xE0) {
    length = 3;
    cp = lead & 0x0F;
  } else if ((lead & 0xF8) == 0xF0) {
    length = 4;
    cp = lead & 0x07;
  } else {
    ++i;
    return 0xFFFD;
  }
  // Must come before the loop, which reads the following bytes without a bounds check of its own.
  if (i + static_cast<size_t>(length) > text.size()) {
    ++i;
    return 0xFFFD;
  }
  for (int k = 1; k < length; ++k) {
    const unsigned char next = byte(i + static_cast<size_t>(k));
    if ((next & 0xC0) != 0x80) {
      // Skips just the lead byte, so the byte that broke the sequence is read next as a lead and a
      // plain letter there is not lost.
      ++i;
      return 0xFFFD;
    }
    cp = (cp << 6) | (next & 0x3F);
  }
  // The smallest value that needs this length. C0 80 would decode to 0, below 0x80, so it is
  // refused as overlong.
  const char32_t minimum = length == 2 ? 0x80 : length == 3 ? 0x800 : 0x10000;
  if (cp < minimum || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
    ++i;
    return 0xFFFD;
  }
  i += static_cast<size_t>(length);
  return cp;
}

int scrollPhaseField(ScrollPhase phase) {
  switch (phase) {
    case ScrollPhase::none: return 0;
    case ScrollPhase::began: return 1;
    case ScrollPhase::changed: return 2;
    case ScrollPhase::ended: return 4;
    case ScrollPhase::cancelled: return 8;
    case ScrollPhase::mayBegin: return 128;
  }
  return 0;
}

// Unlike the scroll phase, this field has no value for cancelled, which is reported as ended;
// mayBegin counts as none.
int momentumPhaseField(ScrollPhase phase) {
  switch (phase) {
    case ScrollPhase::began: return 1;
    case ScrollPhase::changed: return 2;
    case ScrollPhase::ended:
    case ScrollPhase::cancelled: return 3;
    default: return 0;
  }
}

}  // namespace

InputInjector::InputInjector(uint32_t displayID, InputSystem& system, const base::Clock& clock, Config config)
    : displayID_(displayID), system_(&system), clock_(&clock), config_(config) {
  // Relative moves that arrive before an absolute one start from the real pointer, or from a
  // default point when its location is unknown.
  position_ = system_->pointerLocation().value_or(InputSystem::Point{});
}

// Judges key events alone, by code and modifiers. The down flag is not looked at, so the release
// of a blocked key is refused as well.
bool InputInjector::allowsForGuest(const InputEvent& event) {
  const auto* key = std::get_if<InputEvent::Key>(&event.value);
  if (!key) return true;
  if (std::find(std::begin(guestBlockedKeys), std::end(guestBlockedKeys), key->code) != std::end(guestBlockedKeys)) {
    return false;
  }
  const ModifierFlags all = ModifierFlags::control | ModifierFlags::option | ModifierFlags::command;
  return !(key->code == 28 && key->modifiers.contains(all));
}

// Fills a piece until the next character would not fit. With 20 units, 19 letters and an emoji
// give pieces of 19 and 2 units.
std::vector<std::u16string> InputInjector::textPieces(std::string_view utf8, size_t maxUnits) {
  std::vector<std::u16string> pieces;
  std::u16string piece;
  for (size_t i = 0; i < utf8.size();) {
    const char32_t cp = nextCodePoint(utf8, i);
    std::u16string units;
    if (cp >= 0x10000) {
      // U+1F600 less 0x10000 is 0xF600; its upper bits 0x3D give D83D and its lower ten bits 0x200
      // give DE00.
      units.push_back(static_cast<char16_t>(0xD800 + ((cp - 0x10000) >> 10)));
      units.push_back(static_cast<char16_t>(0xDC00 + ((cp - 0x10000) & 0x3FF)));
    } else {
      units.push_back(static_cast<char16_t>(cp));
    }
    // Cut before a character that would not fit whole.
    if (!piece.empty() && piece.size() + units.size() > maxUnits) pieces.push_back(std::exchange(piece, {}));
    piece += units;
  }
  if (!piece.empty()) pieces.push_back(std::move(piece));
  return pieces;
}

void InputInjector::handle(const InputEvent& event) {
  std::visit(
      [&](const auto& e) {
        using T = std::decay_t<decltype(e)>;
        if constexpr (std::is_same_v<T, InputEvent::Key>) {
          // Returns before key() runs, so a refused key changes neither modifiers_ nor
          // pressedKeys_.
          if (restrictsSystemKeys_ && !allowsForGuest(event)) return;
          key(e);
        } else if constexpr (std::is_same_v<T, InputEvent::Text>) {
          for (auto& piece : textPieces(e.text)) system_->post(InputSystem::TextEvent{std::move(piece)});
        } else if constexpr (std::is_same_v<T, InputEvent::MouseAbsolute>) {
          moveAbsolute(e.x, e.y);
        } else if constexpr (std::is_same_v<T, InputEvent::MouseRelative>) {
          moveRelative(e.dx, e.dy);
        } else if constexpr (std::is_same_v<T, InputEvent::Button>) {
          button(e.button, e.down);
        } else if constexpr (std::is_same_v<T, InputEvent::Scroll>) {
          scroll(e);
        } else if constexpr (std::is_same_v<T, viewer_protocol::PointerState>) {
          // Only absolute motion applies here; buttons and numbers are the sequencer's.
          if (const auto* absolute = std::get_if<viewer_protocol::PointerState::AbsoluteMotion>(&e.motion)) {
            moveAbsolute(absolute->x, absolute->y);
          }
        } else {
          // Takes whatever event type has no branch above; a type newly added to the variant would
          // land here too.
          releaseAll();
        }
      },
      event.value);
}

void InputInjector::key(const InputEvent::Key& event) {
  modifiers_ = event.modifiers.rawValue;
  if (event.down) {
    pressedKeys_.insert(event.code);
  } else {
    pressedKeys_.erase(event.code);
  }
  system_->post(InputSystem::KeyEvent{event.code, event.down, modifiers_});
}

std::optional<InputSystem::Rect> InputInjector::usableBounds() const {
  auto bounds = system_->displayBounds(displayID_);
  if (!bounds) return std::nullopt;
  // Tested apart from the size, because a NaN width compares false with "< 1" and would pass that
  // check.
  const bool finite = std::isfinite(bounds->x) && std::isfinite(bounds->y) && std::isfinite(bounds->width) &&
                      std::isfinite(bounds->height);
  if (!finite || bounds->width < 1 || bounds->height < 1) return std::nullopt;
  return bounds;
}

void InputInjector::moveAbsolute(float x, float y) {
  if (!std::isfinite(x) || !std::isfinite(y)) return;
  const auto bounds = usableBounds();
  if (!bounds) return;
  const auto unit = [](double v) { return v <= 0 ? 0.0 : (v > 1 ? 1.0 : v); };
  // The factor is width − 1 so that 1.0 hits the last pixel: at origin 0 and width 1920, x = 1
  // gives 1919.
  position_ = {bounds->x + unit(x) * (bounds->width - 1), bounds->y + unit(y) * (bounds->height - 1)};
  postMove(0, 0);
}

void InputInjector::moveRelative(float dx, float dy) {
  if (!std::isfinite(dx) || !std::isfinite(dy)) return;
  const int ix = static_cast<int>(std::round(clampDelta(dx)));
  const int iy = static_cast<int>(std::round(clampDelta(dy)));
  const auto bounds = usableBounds();
  if (!bounds) return;
  position_ = {std::clamp(position_.x + ix, bounds->x, bounds->x + bounds->width - 1),
               std::clamp(position_.y + iy, bounds->y, bounds->y + bounds->height - 1)};
  // Posts the full delta even when the position was clamped: from 1915 on a display ending at
  // 1919, dx 10 gives location 1919 with dx 10.
  postMove(ix, iy);
}

// A system move names one button, so with several held left wins over right, and right over the
// rest, which share button 2.
void InputInjector::postMove(int dx, int dy) {
  InputSystem::MouseEvent move;
  if (pressedButtons_.contains(MouseButton::left)) {
    move.type = InputSystem::leftDragged;
    move.button = 0;
  } else if (pressedButtons_.contains(MouseButton::right)) {
    move.type = InputSystem::rightDragged;
    move.button = 1;
  } else if (!pressedButtons_.empty()) {
    move.type = InputSystem::otherDragged;
    move.button = 2;
  } else {
    move.type = InputSystem::moved;
    move.button = 0;
  }
  move.location = position_;
  move.dx = dx;
  move.dy = dy;
  move.flags = modifiers_;
  system_->post(move);
}

int InputInjector::clickCount(MouseButton button, bool down) {
  const uint64_t now = clock_->nowMicros();
  // A release repeats the count of the last press, so both halves of a double click carry 2.
  if (!down) return lastClick_ ? lastClick_->count : 1;
  int count = 1;
  if (lastClick_ && lastClick_->button == button && now - lastClick_->micros <= config_.doubleClickIntervalMicros &&
      std::fabs(position_.x - lastClick_->position.x) < 5 && std::fabs(position_.y - lastClick_->position.y) < 5) {
    count = lastClick_->count + 1;
  }
  // Stored on each press, so the interval runs from the previous press, not the first: at the
  // default 500 ms, presses of one button in place at 0, 400 and 800 ms count 1, 2, 3.
  lastClick_ = LastClick{button, now, position_, count};
  return count;
}

void InputInjector::button(MouseButton button, bool down) {
  // The dropped press is not recorded as held, so later moves do not become drags.
  if (down && !usableBounds()) return;  // a release always goes through
  if (down) {
    pressedButtons_.insert(button);
  } else {
    pressedButtons_.erase(button);
  }
  InputSystem::MouseEvent event;
  switch (button) {
    case MouseButton::left:
      event.type = down ? InputSystem::leftDown : InputSystem::leftUp;
      break;
    case MouseButton::right:
      event.type = down ? InputSystem::rightDown : InputSystem::rightUp;
      break;
    default:
      event.type = down ? InputSystem::otherDown : InputSystem::otherUp;
      break;
  }
  event.button = static_cast<int>(button);
  event.location = position_;
  event.clickState = clickCount(button, down);
  event.flags = modifiers_;
  system_->post(event);
}

void InputInjector::scroll(const InputEvent::Scroll& event) {
  if (!std::isfinite(event.dx) || !std::isfinite(event.dy)) return;
  InputSystem::ScrollEvent out;
  // A delta of 0.4 rounds to 0, yet the event is still posted, so its phase gets through.
  out.dy = static_cast<int32_t>(std::round(clampDelta(event.dy)));
  out.dx = static_cast<int32_t>(std::round(clampDelta(event.dx)));
  out.continuous = event.continuous;
  out.scrollPhase = scrollPhaseField(event.phase);
  out.momentumPhase = momentumPhaseField(event.momentum);
  out.location = position_;
  system_->post(out);
}

void InputInjector::releaseAll() {
  // Loops over a copy, since button() erases from pressedButtons_.
  const auto buttons = pressedButtons_;
  for (MouseButton held : buttons) button(held, false);
  // Posts directly because key() would erase from the set being walked.
  for (uint16_t code : pressedKeys_) system_->post(InputSystem::KeyEvent{code, false, 0});
  pressedKeys_.clear();
  modifiers_ = 0;
}

}  // namespace halvern::capture
