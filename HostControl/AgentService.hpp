#pragma once

namespace halvern::host_control {

// The agent's registration with the service manager, as the menu-bar
// application reads it.
enum class AgentService { notRegistered, requiresApproval, enabled, notFound, outsideApplications };

// The state for a service manager that does not find the agent: a
// registration can still succeed while the agent's unit file is in the
// installed tree.
[[nodiscard]] constexpr AgentService systemNotFound(bool plistInBundle) {
  return plistInBundle ? AgentService::notRegistered : AgentService::notFound;
}

}  // namespace halvern::host_control
