#pragma once

#include <functional>
#include <string>
#include <vector>

#include "HostControl/AgentServiceManager.hpp"
#include "HostControl/InstallTree.hpp"

namespace halvern::host_control {

// The agent's registration as a systemd user unit: registering writes the
// unit for the installed tree's agent into the tree (InstallTree::agentUnit),
// links it from the user's unit folder and enables it through
// `systemctl --user`; unregistering disables it and removes the link (the unit stays
// with its tree). `systemctl` runs through `run` (argument vector in,
// exit code and output out), so tests see the calls without a user manager.
class SystemdUserServiceManager final : public AgentServiceManager {
 public:
  struct Outcome {
    int exitCode = -1;
    std::string output;
  };
  using Runner = std::function<Outcome(const std::vector<std::string>&)>;

  // `unitFolder`: usually ~/.config/systemd/user.
  SystemdUserServiceManager(std::string tree, std::string unitFolder, Runner run)
      : tree_(std::move(tree)), unitFolder_(std::move(unitFolder)), run_(std::move(run)) {}

  [[nodiscard]] ServiceStatus status() const override;
  [[nodiscard]] FileResult registerAgent() override;
  [[nodiscard]] FileResult unregisterAgent() override;
  // The link systemd reads, and the unit in the tree it points at.
  [[nodiscard]] std::string unitPath() const { return unitFolder_ + "/" + std::string(AgentUnit::name); }
  [[nodiscard]] std::string treeUnitPath() const { return tree_ + "/" + std::string(InstallTree::agentUnit); }

 private:
  FileResult systemctl(std::vector<std::string> words) const;

  std::string tree_;
  std::string unitFolder_;
  Runner run_;
};

}  // namespace halvern::host_control
