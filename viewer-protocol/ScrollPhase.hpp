/*
 * Names the phases of a scroll gesture as fixed one-byte values.
 */
#pragma once

#include <cstdint>

namespace halvern::viewer_protocol {

enum class ScrollPhase : uint8_t { none = 0, began = 1, changed = 2, ended = 3, cancelled = 4, mayBegin = 5 };

}  // namespace halvern::viewer_protocol
