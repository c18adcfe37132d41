#pragma once

#include "capture/ScreenCapturer.hpp"

namespace halvern::capture::platform {

// What every screen capturer of the process shares on X11: one screen
// system for $DISPLAY, one display-list prefetch, the uptime clock and one
// PowerSaving over the system reading. Made on first use, kept for the
// process's life.
[[nodiscard]] const ScreenCapturer::Environment& x11ScreenEnvironment();

}  // namespace halvern::capture::platform
