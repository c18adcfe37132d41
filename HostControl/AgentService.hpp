#pragma once

namespace halvern::host_control {

// The agent's registration with the service manager, as the menu-bar
// application reads it.
enum class AgentService { notRegistered, requiresApproval, enabled, notFound, outsideApplications };

}  // namespace halvern::host_control
