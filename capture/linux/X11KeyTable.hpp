#pragma once

#include <cstdint>
#include <optional>

namespace halvern::capture::platform {

// The X keysym of a viewer key code (the positions of an ANSI keyboard as
// the viewer reports them), unshifted: the modifiers travel separately.
// Nothing for keys X has no keysym for (the function key).
[[nodiscard]] std::optional<uint32_t> keysymForKeyCode(uint16_t code);

// The X keysym that types one character: Latin-1 directly, a few controls
// by their function keys, everything else as a Unicode keysym.
[[nodiscard]] uint32_t keysymForCharacter(char32_t character);

}  // namespace halvern::capture::platform
