#pragma once

#include <string>
#include <vector>

#include "test-support/ChildProcess.hpp"

namespace halvern::test_support::detail {

// An X server started with "-displayfd 3" in its arguments: it picks a free
// display number itself and writes it to that descriptor. `ok` is false when
// no number came within 10 s.
struct DisplayServer {
  ChildProcess server;
  std::string display;
  bool ok = false;
};

[[nodiscard]] DisplayServer startDisplayServer(const std::vector<std::string>& argv,
                                               std::vector<std::string> environment = {});

// Runs `command` through the shell with DISPLAY set; its standard output.
std::string runOnDisplay(const std::string& display, const std::string& command);

}  // namespace halvern::test_support::detail
