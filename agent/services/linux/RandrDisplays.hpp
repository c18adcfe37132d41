#pragma once

// The active displays of an X server through RandR: one per connected
// output that drives a CRTC, the primary output first, at most 16. Each
// gives the CRTC's size in pixels, its mode's refresh rate rounded to whole
// hertz (0 when the mode gives no timings) and whether the connector name
// is a built-in panel's (eDP, LVDS, DSI). An empty list when the server
// cannot be reached or has no RandR.
//
// Thread rule: stateless; any thread. Each call opens its own connection.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "agent/services/HardwareReport.hpp"

namespace halvern::agent::services::randr {

inline constexpr size_t maxDisplays = 16;

// `display` as in $DISPLAY; empty takes $DISPLAY itself.
[[nodiscard]] std::vector<HardwareReport::Display> readDisplays(const std::string& display = {});

// Hertz from a mode's timings, rounded with halves away from zero.
// `interlaced` doubles the field rate, `doubleScan` halves it.
[[nodiscard]] int64_t refreshHz(uint32_t dotClock, uint32_t hTotal, uint32_t vTotal, bool interlaced,
                                bool doubleScan);

// Laptop and tablet panels: "eDP-1", "LVDS1", "DSI-1" (any case).
[[nodiscard]] bool isBuiltInConnector(std::string_view name);

}  // namespace halvern::agent::services::randr
