#pragma once

#include <functional>
#include <optional>
#include <string>

#include "HostControl/FileIdentity.hpp"

namespace halvern::host_control {

// The agent's own check whether its program was replaced on disk: it
// restarts into the new program only once the new file was already there,
// unchanged, at the previous check, never while an installer still writes it.
class ReplacedAgentPolicy {
 public:
  // `destination` is called only when the agent's own path holds no program.
  [[nodiscard]] bool shouldRestart(const std::optional<FileIdentity>& running,
                                   const std::optional<InstalledProgram>& own,
                                   const std::function<std::optional<InstalledProgram>()>& destination);
  // The agent's program inside the installed application.
  [[nodiscard]] static std::string destinationExecutable();

 private:
  std::optional<InstalledProgram> lastSeen_;
};

}  // namespace halvern::host_control
