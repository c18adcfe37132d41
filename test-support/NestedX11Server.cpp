#include "test-support/NestedX11Server.hpp"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <chrono>

namespace halvern::test_support {

NestedX11Server::NestedX11Server(const std::string& hostDisplay, int width, int height) {
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) return;
  const std::string screen = std::to_string(width) + "x" + std::to_string(height);
  std::vector<std::string> argv{"Xephyr", "-displayfd", "3", "-screen", screen, "-nolisten", "tcp", "-noreset"};
  ChildOptions options;
  options.passFd = fds[1];
  options.environment = {"DISPLAY=" + hostDisplay};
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

std::string NestedX11Server::run(const std::string& command) const {
  RunOptions options;
  options.environment = {"DISPLAY=" + display_};
  options.captureStderr = false;
  return runShell(command, options).output;
}

}  // namespace halvern::test_support
