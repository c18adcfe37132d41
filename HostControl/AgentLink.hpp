#pragma once

namespace halvern::host_control {

// The menu-bar application's control link to the agent. `connecting` also
// covers an agent at the socket that was not trusted.
enum class AgentLink { connecting, connected, versionMismatch };

}  // namespace halvern::host_control
