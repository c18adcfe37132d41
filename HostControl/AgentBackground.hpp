/*
 * Reduces the AgentService state to the answer sent as AgentBackground, and gives that answer its
 * text names. The mapping is constexpr and holds no state.
 */
#pragma once

#include "HostControl/AgentService.hpp"
#include "HostControl/detail/RawValue.hpp"

namespace halvern::host_control {

// Whether the system lets the agent run in the background; sent in the
// `reportBackground` request.
enum class AgentBackground { allowed, notAllowed, requiresApproval, unknown };

template <>
struct RawValues<AgentBackground> {
  // Listed in the order of the enumerators; keep both in step.
  static constexpr std::array<std::string_view, 4> names{"allowed", "notAllowed", "requiresApproval", "unknown"};
};

[[nodiscard]] constexpr AgentBackground agentBackground(AgentService service) {
  switch (service) {
    case AgentService::enabled: return AgentBackground::allowed;
    case AgentService::notRegistered: return AgentBackground::notAllowed;
    case AgentService::requiresApproval: return AgentBackground::requiresApproval;
    // Neither state says whether background running is permitted, so both end as unknown.
    case AgentService::notFound:
    case AgentService::outsideApplications: break;
  }
  return AgentBackground::unknown;
}

}  // namespace halvern::host_control
