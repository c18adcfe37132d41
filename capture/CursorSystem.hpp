#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "capture/ScreenGeometry.hpp"

namespace halvern::capture {

// The platform's view of the pointer and its cursor image (XFixes on X11).
class CursorSystem {
 public:
  using Point = ScreenPoint;
  using Rect = ScreenRect;
  // A cursor image in 32-bit ARGB, premultiplied alpha, row by row.
  struct Bitmap {
    int width = 0;
    int height = 0;
    double hotX = 0;  // hot spot in pixels from the top-left corner
    double hotY = 0;
    double scale = 1;  // image pixels per point
    std::vector<uint32_t> argb;
  };

  virtual ~CursorSystem() = default;
  // The pointer in global coordinates (origin top-left of the screen), or
  // nothing when it cannot be read.
  [[nodiscard]] virtual std::optional<Point> location() = 0;
  // The display's bounds in global coordinates; all zero when unknown.
  [[nodiscard]] virtual Rect displayBounds(uint32_t displayID) = 0;
  // The identity of the current cursor image: a new value means a new image
  // object (it may still hold the same pixels). Nothing without a cursor.
  [[nodiscard]] virtual std::optional<uint64_t> currentCursor() = 0;
  // The pixels of the current cursor; nothing when it has no bitmap form.
  [[nodiscard]] virtual std::optional<Bitmap> bitmap() = 0;
};

}  // namespace halvern::capture
