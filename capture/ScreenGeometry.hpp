#pragma once

namespace halvern::capture {

// A point and a rectangle in global screen coordinates (origin top-left of
// the whole screen, y down), as the cursor and input layers use them.
struct ScreenPoint {
  double x = 0;
  double y = 0;
  bool operator==(const ScreenPoint&) const = default;
};

struct ScreenRect {
  double x = 0;
  double y = 0;
  double width = 0;
  double height = 0;
  bool operator==(const ScreenRect&) const = default;
};

}  // namespace halvern::capture
