#include "test-support/X11TestServer.hpp"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <chrono>

namespace halvern::test_support {

X11TestServer::X11TestServer(int width, int height, const std::vector<std::string>& extraArguments) {
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) return;  // dup2 clears it on the child's fd 3
  const std::string screen = std::to_string(width) + "x" + std::to_string(height) + "x24";
  // -noreset: the server would otherwise reset (dropping RandR monitors)
  // whenever its last client leaves.
  std::vector<std::string> argv{"Xvfb", "-displayfd", "3", "-screen", "0", screen, "-nolisten", "tcp", "-noreset"};
  argv.insert(argv.end(), extraArguments.begin(), extraArguments.end());
  ChildOptions options;
  options.passFd = fds[1];
  server_ = ChildProcess(argv, options);
  close(fds[1]);
  std::string number;
  pollfd wait{fds[0], POLLIN, 0};
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (server_.started() && std::chrono::steady_clock::now() < deadline) {
    if (poll(&wait, 1, 100) <= 0) continue;
    char c = 0;
    if (read(fds[0], &c, 1) != 1) break;
    if (c == '\n') {
      ok_ = !number.empty();
      break;
    }
    number.push_back(c);
  }
  close(fds[0]);
  display_ = ":" + number;
}

std::string X11TestServer::run(const std::string& command) const {
  RunOptions options;
  options.environment = {"DISPLAY=" + display_};
  options.captureStderr = false;
  return runShell(command, options).output;
}

void X11TestServer::splitIntoTwoMonitors(int height) const {
  const std::string h = std::to_string(height);
  run("xrandr --setmonitor left 320/80x" + h + "/60+0+0 screen >/dev/null");
  run("xrandr --setmonitor right 320/80x" + h + "/60+320+0 none");
}

}  // namespace halvern::test_support
