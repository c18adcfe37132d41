#pragma once

#include <string>

namespace halvern::host_control {

// Errors of the control socket layer; no texts.
struct ControlSocketError {
  enum class Kind {
    system,            // `call` failed with `code` (errno)
    pathTooLong,       // the socket path has more than 103 UTF-8 bytes
    folderNotPrivate,  // not a directory of this user without group and other access
    alreadyRunning,    // another agent of this user serves the socket
  };
  Kind kind = Kind::system;
  std::string call;
  int code = 0;

  [[nodiscard]] static ControlSocketError system(std::string call, int code) {
    return {Kind::system, std::move(call), code};
  }
  [[nodiscard]] static ControlSocketError of(Kind kind) { return {kind, {}, 0}; }

  bool operator==(const ControlSocketError&) const = default;
};

}  // namespace halvern::host_control
