#pragma once

#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace halvern::host_control {

// One file: a program replaced by a new file at the same path gets a new
// identity, while a running process keeps the one it was started from.
struct FileIdentity {
  uint64_t device = 0;
  uint64_t inode = 0;
  bool operator==(const FileIdentity&) const = default;
};

// A program file on disk at one moment.
struct InstalledProgram {
  FileIdentity file;
  int64_t size = 0;
  int64_t modified = 0;  // ns since 1970
  bool operator==(const InstalledProgram&) const = default;
};

// A running agent process as the menu-bar application sees it.
struct RunningAgent {
  pid_t pid = 0;
  std::optional<FileIdentity> executable;
  std::optional<std::string> path;
  bool operator==(const RunningAgent&) const = default;
};

// True when both identities are known and differ.
[[nodiscard]] constexpr bool isStale(const std::optional<FileIdentity>& running,
                                     const std::optional<FileIdentity>& installed) {
  return running && installed && *running != *installed;
}

// The agent's program inside an install tree.
[[nodiscard]] std::string agentExecutable(std::string_view appBundle);

}  // namespace halvern::host_control
