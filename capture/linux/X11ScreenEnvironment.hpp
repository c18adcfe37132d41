#pragma once

#include "capture/ScreenCapturer.hpp"

namespace halvern::capture::platform {

// What every screen capturer of the process shares on X11: one screen
// system for $DISPLAY, one display-list prefetch, the uptime clock, one
// PowerSaving over the system reading, and one thread spawner for streams,
// prefetches and mode changes. Made on first use, kept for the process's
// life; the spawner joins what is left at exit.
[[nodiscard]] const ScreenCapturer::Environment& x11ScreenEnvironment();

}  // namespace halvern::capture::platform
