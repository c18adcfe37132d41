/*
 * Starts an X server with a pipe as its descriptor 3, then reads the display number from it a byte
 * at a time up to a newline. Clients reach the server through DISPLAY.
 */
#include "test-support/detail/DisplayServer.hpp"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <chrono>

namespace halvern::test_support::detail {

DisplayServer startDisplayServer(const std::vector<std::string>& argv, std::vector<std::string> environment) {
  DisplayServer started;
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) return started;  // dup2 clears it on the child's fd 3
  ChildOptions options;
  options.passFd = fds[1];
  options.environment = std::move(environment);
  started.server = ChildProcess(argv, options);
  // While our own copy of the write end stayed open, a dying server would never give end of file.
  close(fds[1]);
  std::string number;
  pollfd wait{fds[0], POLLIN, 0};
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (started.server.started() && std::chrono::steady_clock::now() < deadline) {
    // Short waits let the loop check the deadline again.
    if (poll(&wait, 1, 100) <= 0) continue;
    char c = 0;
    if (read(fds[0], &c, 1) != 1) break;
    if (c == '\n') {
      started.ok = !number.empty();
      break;
    }
    number.push_back(c);
  }
  close(fds[0]);
  started.display = ":" + number;
  return started;
}

std::string runOnDisplay(const std::string& display, const std::string& command) {
  RunOptions options;
  options.environment = {"DISPLAY=" + display};
  options.captureStderr = false;
  return runShell(command, options).output;
}

}  // namespace halvern::test_support::detail
