#pragma once

// A private Xvfb server, and X clients run against it.

#include <memory>
#include <string>
#include <vector>

#include "test-support/ChildProcess.hpp"

namespace halvern::test_support {

// An Xvfb of its own, with one screen of the given size at depth 24. Xvfb
// picks a free display number itself (-displayfd), so tests running at the
// same time never collide. `ok()` is false when it did not come up in 10 s.
// Stopped on destruction.
class X11TestServer {
 public:
  // `extraArguments` go to Xvfb as they are.
  X11TestServer(int width, int height, const std::vector<std::string>& extraArguments = {});
  X11TestServer(const X11TestServer&) = delete;
  X11TestServer& operator=(const X11TestServer&) = delete;

  [[nodiscard]] bool ok() const { return ok_; }
  [[nodiscard]] const std::string& display() const { return display_; }
  [[nodiscard]] pid_t pid() const { return server_.pid(); }
  // Runs `command` through the shell with DISPLAY set; returns its stdout.
  std::string run(const std::string& command) const;
  // Splits a 640-pixel-wide screen into RandR monitors "left" (0–319, on
  // the screen's output) and "right" (320–639), each `height` high.
  void splitIntoTwoMonitors(int height) const;

 private:
  std::string display_;
  ChildProcess server_;
  bool ok_ = false;
};

}  // namespace halvern::test_support
