#include "HostControl/ReplacedAgentPolicy.hpp"

#include "HostControl/InstallLocation.hpp"

namespace halvern::host_control {

std::string agentExecutable(std::string_view appBundle) {
  std::string out(appBundle);
  if (!out.ends_with('/')) out += '/';
  return out + "Contents/Library/Helpers/HalvernSessionAgent.app/Contents/MacOS/HalvernSessionAgent";
}

std::string ReplacedAgentPolicy::destinationExecutable() { return agentExecutable(InstallLocation::destination()); }

bool ReplacedAgentPolicy::shouldRestart(const std::optional<FileIdentity>& running,
                                        const std::optional<InstalledProgram>& own,
                                        const std::function<std::optional<InstalledProgram>()>& destination) {
  if (!running) return false;
  const std::optional<InstalledProgram> current = own ? own : (destination ? destination() : std::nullopt);
  if (!current) {
    lastSeen_.reset();
    return false;
  }
  const bool restart = current->file != *running && lastSeen_ == current;
  lastSeen_ = current;
  return restart;
}

}  // namespace halvern::host_control
