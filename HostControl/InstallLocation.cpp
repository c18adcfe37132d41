/*
 * Builds the per-user install paths from a home folder and tests tree paths against them; the
 * overloads without `home` look it up on each call.
 */
#include "HostControl/InstallLocation.hpp"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>

#include "HostControl/HostBundleLayout.hpp"

namespace halvern::host_control {

namespace {
std::string currentHome() {
  // An empty or relative $HOME would give a path that depends on the working directory, so it is
  // passed over for the password database.
  if (const char* home = std::getenv("HOME"); home != nullptr && home[0] == '/') return home;
  if (const passwd* entry = ::getpwuid(::getuid()); entry != nullptr && entry->pw_dir != nullptr) return entry->pw_dir;
  return "/";
}
}  // namespace

std::string InstallLocation::installFolder(std::string_view home) {
  const std::string base = HostBundleLayout::standardized(home);
  // Only a base such as "/" already ends in a slash; adding another would give "//.local/opt".
  return (base.ends_with('/') ? base : base + "/") + std::string(installFolderInHome);
}

std::string InstallLocation::installFolder() { return installFolder(currentHome()); }

std::string InstallLocation::destination(std::string_view home) {
  return installFolder(home) + "/" + std::string(treeName);
}

std::string InstallLocation::destination() { return destination(currentHome()); }

bool InstallLocation::isApproved(std::string_view treePath, std::string_view home, bool debug) {
  if (debug) return true;
  const std::string s = HostBundleLayout::standardized(treePath);
  // The added slash rules out the install folder itself and siblings: "/home/u/.local/optional/x"
  // does not match "/home/u/.local/opt/".
  return s.starts_with(installFolder(home) + "/");
}

bool InstallLocation::isApproved(std::string_view treePath, bool debug) {
  return debug || isApproved(treePath, currentHome(), debug);
}

}  // namespace halvern::host_control
