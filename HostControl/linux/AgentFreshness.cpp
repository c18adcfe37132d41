#include "HostControl/linux/AgentFreshness.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <string>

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
  std::string path(buf.data(), size_t(n));
  constexpr std::string_view deleted = " (deleted)";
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

}  // namespace halvern::host_control
