#pragma once

#include <sys/un.h>

#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "HostControl/ControlSocketError.hpp"

namespace halvern::host_control {

// Where the two programs meet: the user's private support folder and the
// control socket. Paths are computed from the environment given, so tests
// can point them elsewhere.
struct HostPaths {
  struct Environment {
    std::string home;                         // the user's home folder
    std::optional<std::string> runtimeFolder;  // $XDG_RUNTIME_DIR, when set
    [[nodiscard]] static Environment current();
  };

  static constexpr size_t kMaxSocketPathBytes = 103;

  // home + "/Library/Application Support/Halvern".
  [[nodiscard]] static std::string supportFolder(const Environment& env);
  // $XDG_RUNTIME_DIR/halvern/control.sock where the runtime folder is set,
  // else the support folder's "control.sock".
  [[nodiscard]] static std::string controlSocket(const Environment& env);

  // Creates the folder (and missing parents, 0700) and makes sure it is a
  // directory of this effective user with mode 0700. The last component is
  // opened without following a symbolic link and its mode is fixed on the
  // opened descriptor, so a link swapped in cannot redirect the change.
  // `folderNotPrivate` for a link, a non-directory or a folder of another
  // user; `system("mkdir"/"open", errno)` when it cannot be made.
  [[nodiscard]] static std::expected<void, ControlSocketError> preparePrivateFolder(const std::string& path);

  // The folder part of a socket path.
  [[nodiscard]] static std::string folderOf(std::string_view path);
};

// The Unix-domain address of a socket path; `pathTooLong` above 103 bytes.
[[nodiscard]] std::expected<sockaddr_un, ControlSocketError> socketAddress(std::string_view path);

}  // namespace halvern::host_control
