#pragma once

#include <sys/types.h>

#include <optional>
#include <string>
#include <string_view>

#include "HostControl/FileIdentity.hpp"

namespace halvern::host_control {

// What the kernel tells about programs: the file a process was started from
// (kept by the process even after the file at its path is replaced), its
// program path, and files on disk. A failed call gives none. Calls block
// briefly; any thread.
struct AgentFreshness {
  [[nodiscard]] static std::optional<FileIdentity> runningExecutable(pid_t pid);
  // None when the program file is gone; a program replaced by another file
  // gives its path.
  [[nodiscard]] static std::optional<std::string> runningPath(pid_t pid);
  // Follows symbolic links.
  [[nodiscard]] static std::optional<FileIdentity> installedFile(std::string_view path);
  [[nodiscard]] static std::optional<InstalledProgram> installedProgram(std::string_view path);

  // The tree a program path lies in: the path without the tree-relative
  // place of the application's or the agent's program; none for any other path.
  [[nodiscard]] static std::optional<std::string> treeOfProgram(std::string_view program);
  // The tree this process runs from, links resolved.
  [[nodiscard]] static std::optional<std::string> ownTree();
  // The running copy lies in the install location (release rule).
  [[nodiscard]] static bool currentIsApproved();
  // The running copy is the installed one, so it may restart or re-register the agent.
  [[nodiscard]] static bool currentMayAct();
};

}  // namespace halvern::host_control
