#pragma once

#include "HostControl/AgentService.hpp"

namespace halvern::host_control {

// The state shown under the start-at-login switch; derived locally in the
// menu-bar application, never sent.
enum class StartupState { on, off, needsApproval, repairing };

[[nodiscard]] constexpr StartupState startupState(AgentService service, bool startAtLogin) {
  switch (service) {
    case AgentService::requiresApproval: return StartupState::needsApproval;
    case AgentService::enabled: return startAtLogin ? StartupState::on : StartupState::off;
    case AgentService::notRegistered:
    case AgentService::notFound:
    case AgentService::outsideApplications: break;
  }
  return StartupState::repairing;
}

}  // namespace halvern::host_control
