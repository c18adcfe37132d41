#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <vector>

#include "capture/CaptureError.hpp"
#include "capture/ScreenGeometry.hpp"
#include "capture/ScreenSystem.hpp"
#include "capture/linux/X11Handles.hpp"

namespace halvern::capture::platform {

// The RandR 1.5 monitors of the session's screen as displays: the id is the
// monitor's name atom (stable while the server runs), the main display the
// primary monitor (else the first). Without RandR 1.5 or without monitors,
// the whole screen is one display with id 1 named "Screen".
[[nodiscard]] std::expected<std::vector<DisplayDescription>, CaptureError> listMonitors(const X11Session& session);

// The bounds of one display in root-window pixels; nothing when unknown.
[[nodiscard]] std::optional<ScreenRect> monitorBounds(const X11Session& session, uint32_t displayID);

// The pointer on the root window; nothing when it cannot be read.
[[nodiscard]] std::optional<ScreenPoint> pointerOnRoot(const X11Session& session);

}  // namespace halvern::capture::platform
