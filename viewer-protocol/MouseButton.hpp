#pragma once

#include <cstdint>

namespace halvern::viewer_protocol {

// Raw values are the wire bytes and the bit numbers of PointerState::buttons.
enum class MouseButton : uint8_t { left = 0, right = 1, middle = 2, back = 3, forward = 4 };

}  // namespace halvern::viewer_protocol
