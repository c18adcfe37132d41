#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace halvern::host_control {

// Why the control client refused the agent at the socket, as far as it can
// tell: a program replaced inside the expected bundle, a program whose file
// is gone, or anything else.
enum class RefusedAgent { replaced, orphaned, other };

[[nodiscard]] constexpr bool isUpdatedAgent(RefusedAgent agent) { return agent != RefusedAgent::other; }

// From the refused process's program path and the folder in which the
// expected agent lies.
[[nodiscard]] inline RefusedAgent classifyRefusedAgent(const std::optional<std::string>& programPath,
                                                       const std::optional<std::string>& expectedBundle) {
  if (!programPath) return RefusedAgent::orphaned;
  if (!expectedBundle) return RefusedAgent::other;
  std::string prefix = *expectedBundle;
  if (!prefix.ends_with('/')) prefix += '/';
  return std::string_view(*programPath).starts_with(prefix) ? RefusedAgent::replaced : RefusedAgent::other;
}

}  // namespace halvern::host_control
