#pragma once

// Test helpers: a private Xvfb server and a way to run X clients against it.

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <cstdio>
#include <string>
#include <memory>
#include <thread>
#include <tuple>
#include <utility>
#include <vector>

#include "capture/linux/X11Monitors.hpp"

extern char** environ;

namespace halvern::capture::testing {

// Runs `command` through the shell with DISPLAY set; returns its stdout.
inline std::string runWithDisplay(const std::string& display, const std::string& command, int* status = nullptr) {
  const std::string line = "DISPLAY=" + display + " " + command;
  std::string output;
  FILE* pipe = popen(line.c_str(), "r");
  if (!pipe) return output;
  std::array<char, 4096> buffer{};
  size_t n = 0;
  while ((n = fread(buffer.data(), 1, buffer.size(), pipe)) > 0) output.append(buffer.data(), n);
  const int rc = pclose(pipe);
  if (status) *status = rc;
  return output;
}

// A child process started with posix_spawn, killed and reaped on destruction.
class ChildProcess {
 public:
  ChildProcess() = default;
  // `passFd`, when not -1, is handed to the child as its file descriptor 3.
  explicit ChildProcess(const std::vector<std::string>& argv, const std::string& outputFile = "/dev/null",
                        int passFd = -1) {
    std::vector<char*> args;
    for (const auto& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
    args.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, outputFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    if (passFd >= 0) posix_spawn_file_actions_adddup2(&actions, passFd, 3);
    if (posix_spawnp(&pid_, args[0], &actions, nullptr, args.data(), environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
  }
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;
  ~ChildProcess() { stop(); }
  void stop() {
    if (pid_ <= 0) return;
    kill(pid_, SIGTERM);
    int status = 0;
    waitpid(pid_, &status, 0);
    pid_ = -1;
  }

 private:
  pid_t pid_ = -1;
};

// An Xvfb of its own, with one screen of the given size at depth 24. Xvfb
// picks a free display number itself (-displayfd), so tests running at the
// same time never collide. `ok()` is false when it did not come up in 10 s.
class X11TestServer {
 public:
  // `extraArguments` go to Xvfb as they are.
  X11TestServer(int width, int height, const std::vector<std::string>& extraArguments = {}) {
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) return;  // dup2 clears it on the child's fd 3
    const std::string screen = std::to_string(width) + "x" + std::to_string(height) + "x24";
    // -noreset: the server would otherwise reset (dropping RandR monitors)
    // whenever its last client leaves.
    std::vector<std::string> argv{"Xvfb", "-displayfd", "3", "-screen", "0", screen, "-nolisten", "tcp", "-noreset"};
    argv.insert(argv.end(), extraArguments.begin(), extraArguments.end());
    server_ = std::make_unique<ChildProcess>(argv, "/dev/null", fds[1]);
    close(fds[1]);
    std::string number;
    pollfd wait{fds[0], POLLIN, 0};
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < deadline) {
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

  [[nodiscard]] bool ok() const { return ok_; }
  [[nodiscard]] const std::string& display() const { return display_; }
  std::string run(const std::string& command, int* status = nullptr) const {
    return runWithDisplay(display_, command, status);
  }
  // Splits a 640-pixel-wide screen into RandR monitors "left" (0–319, on
  // the screen's output) and "right" (320–639), each `height` high.
  // Returns their display ids (0 when the split did not take).
  std::pair<uint32_t, uint32_t> splitIntoTwoMonitors(int height) const {
    const std::string h = std::to_string(height);
    run("xrandr --setmonitor left 320/80x" + h + "/60+0+0 screen >/dev/null");
    run("xrandr --setmonitor right 320/80x" + h + "/60+320+0 none");
    std::pair<uint32_t, uint32_t> ids{0, 0};
    auto monitors = platform::listMonitors(platform::X11Session::open(display_));
    if (!monitors) return ids;
    for (const auto& m : *monitors) {
      if (m.name == "left") ids.first = m.id;
      if (m.name == "right") ids.second = m.id;
    }
    return ids;
  }

 private:
  std::string display_;
  std::unique_ptr<ChildProcess> server_;
  bool ok_ = false;
};

}  // namespace halvern::capture::testing
