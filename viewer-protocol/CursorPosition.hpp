#pragma once

#include <cstdint>

namespace halvern::viewer_protocol {

// Where the cursor is on the captured display (datagram type 3).
struct CursorPosition {
  static constexpr int encodedSize = 16;

  uint16_t seq = 0;  // the tracker's wrapping sequence number
  float x = 0;       // fraction of the display's width from its origin, not clamped
  float y = 0;       // fraction of the display's height, not clamped
  uint32_t shapeHash = 0;
  bool visible = false;

  bool operator==(const CursorPosition&) const = default;
};

}  // namespace halvern::viewer_protocol
