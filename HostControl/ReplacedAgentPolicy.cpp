/*
 * Decides whether the running agent should restart into a program that replaced it on disk. The
 * decision needs two checks in a row, so the same policy object has to be kept between calls.
 */
#include "HostControl/ReplacedAgentPolicy.hpp"

#include "HostControl/InstallLocation.hpp"
#include "HostControl/InstallTree.hpp"

namespace halvern::host_control {

std::string agentExecutable(std::string_view appBundle) {
  std::string out(appBundle);
  if (!out.ends_with('/')) out += '/';
  return out + std::string(InstallTree::agentProgram);
}

std::string ReplacedAgentPolicy::destinationExecutable() { return agentExecutable(InstallLocation::destination()); }

bool ReplacedAgentPolicy::shouldRestart(const std::optional<FileIdentity>& running,
                                        const std::optional<InstalledProgram>& own,
                                        const std::function<std::optional<InstalledProgram>()>& destination) {
  // Without the running file's identity there is nothing to compare, and lastSeen_ stays as it
  // was.
  if (!running) return false;
  const std::optional<InstalledProgram> current = own ? own : (destination ? destination() : std::nullopt);
  if (!current) {
    // Forgetting the earlier sighting means a program that disappears and comes back must again be
    // seen twice.
    lastSeen_.reset();
    return false;
  }
  // Compare before storing, or the first sighting would already count as the second. Running A, a
  // check that first finds B stores it and returns false; the next check that finds B unchanged
  // returns true.
  const bool restart = current->file != *running && lastSeen_ == current;
  lastSeen_ = current;
  return restart;
}

}  // namespace halvern::host_control
