#include "HostControl/linux/SystemdUserServiceManager.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

#include "HostControl/InstallTree.hpp"

namespace halvern::host_control {

namespace {
std::string trimmed(std::string s) {
  while (!s.empty() && (s.back() == '\n' || s.back() == ' ')) s.pop_back();
  return s;
}
}  // namespace

FileResult SystemdUserServiceManager::systemctl(std::vector<std::string> words) const {
  words.insert(words.begin(), {"systemctl", "--user"});
  const Outcome out = run_(words);
  if (out.exitCode != 0) return std::unexpected(words[2] + " failed: " + trimmed(out.output));
  return {};
}

ServiceStatus SystemdUserServiceManager::status() const {
  // Followed: a link left dangling by a removed tree is no unit.
  struct stat st {};
  if (::stat(unitPath().c_str(), &st) != 0) return ServiceStatus::notFound;
  const Outcome out = run_({"systemctl", "--user", "is-enabled", std::string(AgentUnit::name)});
  const std::string state = trimmed(out.output);
  if (state == "enabled" || state == "enabled-runtime" || state == "linked" || state == "linked-runtime") {
    return ServiceStatus::enabled;
  }
  // A masked unit is one the user blocked: it needs the user's approval.
  if (state == "masked" || state == "masked-runtime") return ServiceStatus::requiresApproval;
  if (state == "disabled") return ServiceStatus::notRegistered;
  return ServiceStatus::notFound;
}

FileResult SystemdUserServiceManager::registerAgent() {
  std::error_code ec;
  std::filesystem::create_directories(std::filesystem::path(treeUnitPath()).parent_path(), ec);
  if (!ec) std::filesystem::create_directories(unitFolder_, ec);
  if (ec) return std::unexpected(ec.message());
  const std::string text = AgentUnit::text(tree_ + "/" + std::string(InstallTree::agentProgram));
  // Written beside the unit and renamed over it, so systemd never reads half a unit.
  const std::string temporary = treeUnitPath() + ".new";
  const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0644);
  if (fd < 0) return std::unexpected(std::string(std::strerror(errno)));
  const bool written = ::write(fd, text.data(), text.size()) == ssize_t(text.size()) && ::fsync(fd) == 0;
  const int error = errno;
  ::close(fd);
  if (!written || ::rename(temporary.c_str(), treeUnitPath().c_str()) != 0) {
    const int e = written ? errno : error;
    ::unlink(temporary.c_str());
    return std::unexpected(std::string(std::strerror(e)));
  }
  // The user's unit folder links to the tree's unit; the link is made beside
  // it and renamed over any earlier file, so it is never missing half way.
  const std::string link = unitPath() + ".new";
  ::unlink(link.c_str());
  if (::symlink(treeUnitPath().c_str(), link.c_str()) != 0 || ::rename(link.c_str(), unitPath().c_str()) != 0) {
    const int e = errno;
    ::unlink(link.c_str());
    return std::unexpected(std::string(std::strerror(e)));
  }
  if (auto reloaded = systemctl({"daemon-reload"}); !reloaded) return reloaded;
  return systemctl({"enable", "--now", std::string(AgentUnit::name)});
}

FileResult SystemdUserServiceManager::unregisterAgent() {
  struct stat st {};
  if (::lstat(unitPath().c_str(), &st) != 0) return {};
  if (auto disabled = systemctl({"disable", "--now", std::string(AgentUnit::name)}); !disabled) return disabled;
  if (::unlink(unitPath().c_str()) != 0 && errno != ENOENT) return std::unexpected(std::string(std::strerror(errno)));
  return systemctl({"daemon-reload"});
}

}  // namespace halvern::host_control
