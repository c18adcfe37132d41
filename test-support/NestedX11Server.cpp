/*
 * Starts Xephyr as a child of the test and keeps the display name it reports, which run() uses for
 * its commands.
 */
#include "test-support/NestedX11Server.hpp"

#include "test-support/detail/DisplayServer.hpp"

namespace halvern::test_support {

NestedX11Server::NestedX11Server(const std::string& hostDisplay, int width, int height) {
  const std::string screen = std::to_string(width) + "x" + std::to_string(height);
  // -noreset keeps the server from resetting when its last client leaves, so successive run()
  // calls meet the same state.
  auto started = detail::startDisplayServer(
      {"Xephyr", "-displayfd", "3", "-screen", screen, "-nolisten", "tcp", "-noreset"}, {"DISPLAY=" + hostDisplay});
  server_ = std::move(started.server);
  display_ = std::move(started.display);
  ok_ = started.ok;
}

std::string NestedX11Server::run(const std::string& command) const { return detail::runOnDisplay(display_, command); }

}  // namespace halvern::test_support
