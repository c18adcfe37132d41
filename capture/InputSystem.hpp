#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "capture/ScreenGeometry.hpp"

namespace halvern::capture {

// The platform side of input injection: where displays are, where the
// pointer is, and how to post one event. The event records carry the
// values the injector worked out; an adapter maps them onto its system
// (XTest on X11) and drops what cannot be applied.
class InputSystem {
 public:
  using Rect = ScreenRect;
  using Point = ScreenPoint;

  // A key by the viewer's virtual key code; `flags` are the modifier bits.
  struct KeyEvent {
    uint16_t code = 0;
    bool down = false;
    uint32_t flags = 0;
    bool operator==(const KeyEvent&) const = default;
  };
  // Typed text: at most 20 UTF-16 units, whole characters only.
  struct TextEvent {
    std::u16string units;
    bool operator==(const TextEvent&) const = default;
  };
  // Event types of pointer events.
  enum MouseType : int {
    leftDown = 1,
    leftUp = 2,
    rightDown = 3,
    rightUp = 4,
    moved = 5,
    leftDragged = 6,
    rightDragged = 7,
    otherDown = 25,
    otherUp = 26,
    otherDragged = 27,
  };
  struct MouseEvent {
    MouseType type = moved;
    int button = 0;       // 0 left, 1 right, 2 middle, 3 back, 4 forward
    Point location;       // global coordinates
    int clickState = 0;   // presses and releases: the click count
    int dx = 0;           // moves: the integer deltas
    int dy = 0;
    uint32_t flags = 0;
    bool operator==(const MouseEvent&) const = default;
  };
  struct ScrollEvent {
    int32_t dy = 0;  // pixels; positive scrolls up
    int32_t dx = 0;  // pixels; positive scrolls left
    bool continuous = false;
    int scrollPhase = 0;    // 0 none, 1 began, 2 changed, 4 ended, 8 cancelled, 128 may begin
    int momentumPhase = 0;  // 0 none, 1 began, 2 changed, 3 ended
    Point location;
    bool operator==(const ScrollEvent&) const = default;
  };

  virtual ~InputSystem() = default;
  // Whether events can be posted at all.
  [[nodiscard]] virtual bool hasPermission() = 0;
  // The display's bounds in global coordinates; nothing when unknown.
  [[nodiscard]] virtual std::optional<Rect> displayBounds(uint32_t displayID) = 0;
  [[nodiscard]] virtual std::optional<Point> pointerLocation() = 0;
  virtual void post(const KeyEvent& event) = 0;
  virtual void post(const TextEvent& event) = 0;
  virtual void post(const MouseEvent& event) = 0;
  virtual void post(const ScrollEvent& event) = 0;
};

}  // namespace halvern::capture
