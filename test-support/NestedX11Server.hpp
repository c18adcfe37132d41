#pragma once

// An X server shown as a window inside another one (Xephyr), for input that
// must come from a device other than XTEST: input sent to the outer server
// with xdotool reaches the nested server through its own virtual mouse and
// keyboard.

#include <string>

#include "test-support/ChildProcess.hpp"

namespace halvern::test_support {

// Xephyr on `hostDisplay` with one screen of the given size, at the outer
// screen's top left corner. It picks a free display number itself
// (-displayfd). `ok()` is false when it did not come up in 10 s. Stopped on
// destruction.
class NestedX11Server {
 public:
  NestedX11Server(const std::string& hostDisplay, int width, int height);
  NestedX11Server(const NestedX11Server&) = delete;
  NestedX11Server& operator=(const NestedX11Server&) = delete;

  [[nodiscard]] bool ok() const { return ok_; }
  [[nodiscard]] const std::string& display() const { return display_; }
  // Runs `command` through the shell with DISPLAY set to the nested server.
  std::string run(const std::string& command) const;

 private:
  std::string display_;
  ChildProcess server_;
  bool ok_ = false;
};

}  // namespace halvern::test_support
