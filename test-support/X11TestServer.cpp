/*
 * Starts an Xvfb with one depth-24 screen through the launcher in detail, which yields the
 * process, its display name and a success flag. Commands run later reach the server through that
 * stored display name, so check the flag first.
 */
#include "test-support/X11TestServer.hpp"

#include "test-support/detail/DisplayServer.hpp"

namespace halvern::test_support {

X11TestServer::X11TestServer(int width, int height, const std::vector<std::string>& extraArguments) {
  const std::string screen = std::to_string(width) + "x" + std::to_string(height) + "x24";
  // -noreset: the server would otherwise reset (dropping RandR monitors)
  // whenever its last client leaves.
  std::vector<std::string> argv{"Xvfb", "-displayfd", "3", "-screen", "0", screen, "-nolisten", "tcp", "-noreset"};
  argv.insert(argv.end(), extraArguments.begin(), extraArguments.end());
  auto started = detail::startDisplayServer(argv);
  server_ = std::move(started.server);
  display_ = std::move(started.display);
  ok_ = started.ok;
}

std::string X11TestServer::run(const std::string& command) const { return detail::runOnDisplay(display_, command); }

void X11TestServer::splitIntoTwoMonitors(int height) const {
  const std::string h = std::to_string(height);
  // With a height of 480 this asks for 320/80x480/60+0+0: pixels before each slash, millimetres
  // after it, then the offset.
  run("xrandr --setmonitor left 320/80x" + h + "/60+0+0 screen >/dev/null");
  run("xrandr --setmonitor right 320/80x" + h + "/60+320+0 none");
}

}  // namespace halvern::test_support
