#pragma once

// The two-monitor split of a test Xvfb, as our own monitor list sees it.

#include <cstdint>
#include <utility>

#include "capture/linux/X11Monitors.hpp"
#include "test-support/X11TestServer.hpp"

namespace halvern::capture::testing {

// Splits the 640-pixel-wide screen into "left" and "right" (see
// X11TestServer::splitIntoTwoMonitors); returns their display ids (0 when
// the split did not take).
inline std::pair<uint32_t, uint32_t> splitIntoTwoMonitors(const test_support::X11TestServer& server, int height) {
  server.splitIntoTwoMonitors(height);
  std::pair<uint32_t, uint32_t> ids{0, 0};
  auto monitors = platform::listMonitors(platform::X11Session::open(server.display()));
  if (!monitors) return ids;
  for (const auto& m : *monitors) {
    if (m.name == "left") ids.first = m.id;
    if (m.name == "right") ids.second = m.id;
  }
  return ids;
}

}  // namespace halvern::capture::testing
