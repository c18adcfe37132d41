#pragma once

#include <string>
#include <string_view>

#include "HostControl/AgentService.hpp"
#include "HostControl/BundleMove.hpp"

namespace halvern::host_control {

// What the service manager says about the agent's unit.
enum class ServiceStatus { notRegistered, enabled, requiresApproval, notFound };

// The agent's registration with the user's service manager. The system
// implementation is linux/SystemdUserServiceManager; FixedServiceManager
// answers from fixed values. Called on the menu-bar application's main thread.
class AgentServiceManager {
 public:
  virtual ~AgentServiceManager() = default;
  [[nodiscard]] virtual ServiceStatus status() const = 0;
  [[nodiscard]] virtual FileResult registerAgent() = 0;
  [[nodiscard]] virtual FileResult unregisterAgent() = 0;
  // Unregister, then register.
  [[nodiscard]] FileResult reload() {
    if (auto off = unregisterAgent(); !off) return off;
    return registerAgent();
  }
};

// The registration state as the menu-bar application sees it: nothing is
// registered from outside the install location, and an unknown unit can
// still be registered while the installed tree carries it.
[[nodiscard]] constexpr AgentService agentService(ServiceStatus status, bool unitInTree, bool installed) {
  if (!installed) return AgentService::outsideApplications;
  switch (status) {
    case ServiceStatus::notRegistered: return AgentService::notRegistered;
    case ServiceStatus::enabled: return AgentService::enabled;
    case ServiceStatus::requiresApproval: return AgentService::requiresApproval;
    case ServiceStatus::notFound: break;
  }
  return systemNotFound(unitInTree);
}

// A service manager with a settable status that counts the calls made.
class FixedServiceManager final : public AgentServiceManager {
 public:
  explicit FixedServiceManager(ServiceStatus status) : status_(status) {}
  [[nodiscard]] ServiceStatus status() const override { return status_; }
  [[nodiscard]] FileResult registerAgent() override {
    ++registrations;
    if (!failure.empty()) return std::unexpected(failure);
    status_ = ServiceStatus::enabled;
    return {};
  }
  [[nodiscard]] FileResult unregisterAgent() override {
    ++unregistrations;
    status_ = ServiceStatus::notRegistered;
    return {};
  }
  void set(ServiceStatus status) { status_ = status; }

  int registrations = 0;
  int unregistrations = 0;
  std::string failure;  // non-empty: registrations fail with this text

 private:
  ServiceStatus status_;
};

// The agent's systemd user unit.
struct AgentUnit {
  static constexpr std::string_view name = "com.brellwick.halvern.host.agent.service";
  // The unit that starts `agentProgram`; the agent's exit code 75 (restart
  // into a replaced program) always restarts it, 0 (another agent already
  // serves the socket) never does.
  [[nodiscard]] static std::string text(std::string_view agentProgram);
  // A path as one word of a unit's command line: quoted, with '\', '"' and
  // '%' escaped.
  [[nodiscard]] static std::string quoted(std::string_view path);
};

}  // namespace halvern::host_control
