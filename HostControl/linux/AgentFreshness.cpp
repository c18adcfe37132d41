/*
 * Asks the kernel about program files through stat and the /proc exe links. A file is identified
 * by its device and inode numbers, so two paths can be compared without reading contents. ownTree
 * resolves this process's own program and cuts it down to its tree, which the two yes-or-no checks
 * at the end hand to the install policies. Nothing is cached, so every answer reflects the moment
 * of the call.
 */
#include "HostControl/linux/AgentFreshness.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <climits>
#include <cstdlib>
#include <string>

#include "HostControl/InstallLocation.hpp"
#include "HostControl/InstallTree.hpp"
#include "HostControl/StaleAgentPolicy.hpp"

namespace halvern::host_control {

namespace {
std::string exeLink(pid_t pid) { return "/proc/" + std::to_string(pid) + "/exe"; }
}  // namespace

std::optional<FileIdentity> AgentFreshness::runningExecutable(pid_t pid) {
  // The exe link resolves to the mapped file itself, even once it is unlinked.
  if (pid < 1) return std::nullopt;
  return installedFile(exeLink(pid));
}

std::optional<std::string> AgentFreshness::runningPath(pid_t pid) {
  if (pid < 1) return std::nullopt;
  std::array<char, 4096> buf{};
  const ssize_t n = ::readlink(exeLink(pid).c_str(), buf.data(), buf.size() - 1);
  if (n < 1) return std::nullopt;
  // readlink writes no terminating zero, so the text is built from the returned length.
  std::string path(buf.data(), size_t(n));
  constexpr std::string_view deleted = " (deleted)";
  // Linux adds this suffix once the started file is unlinked. The path without it is given only if
  // stat finds something there now, as after an update that replaced the program.
  if (path.ends_with(deleted)) {
    path.resize(path.size() - deleted.size());
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return std::nullopt;
  }
  return path;
}

std::optional<FileIdentity> AgentFreshness::installedFile(std::string_view path) {
  struct stat st {};
  if (::stat(std::string(path).c_str(), &st) != 0) return std::nullopt;
  return FileIdentity{uint64_t(st.st_dev), uint64_t(st.st_ino)};
}

std::optional<InstalledProgram> AgentFreshness::installedProgram(std::string_view path) {
  struct stat st {};
  if (::stat(std::string(path).c_str(), &st) != 0) return std::nullopt;
  return InstalledProgram{{uint64_t(st.st_dev), uint64_t(st.st_ino)},
                          int64_t(st.st_size),
                          int64_t(st.st_mtim.tv_sec) * 1'000'000'000 + int64_t(st.st_mtim.tv_nsec)};
}

std::optional<std::string> AgentFreshness::treeOfProgram(std::string_view program) {
  for (std::string_view relative : {InstallTree::appProgram, InstallTree::agentProgram}) {
    const std::string suffix = "/" + std::string(relative);
    // The program must be longer than the suffix, so the tree is never empty. With a relative
    // place of bin/app, /opt/h/bin/app would give /opt/h.
    if (program.size() > suffix.size() && program.ends_with(suffix)) {
      return std::string(program.substr(0, program.size() - suffix.size()));
    }
  }
  return std::nullopt;
}

std::optional<std::string> AgentFreshness::ownTree() {
  char resolved[PATH_MAX];
  if (::realpath("/proc/self/exe", resolved) == nullptr) return std::nullopt;
  return treeOfProgram(resolved);
}

bool AgentFreshness::currentIsApproved() {
  const auto tree = ownTree();
  return tree && InstallLocation::isApproved(*tree, false);
}

bool AgentFreshness::currentMayAct() {
  const auto tree = ownTree();
  return tree && StaleAgentPolicy::mayAct(*tree, false);
}

}  // namespace halvern::host_control
