/*
 * Compares the running agent with the caller's own bundle and tells whether to restart it or
 * register it again. Each call passes the mayAct gate, then settles an earlier re-registration,
 * and only then, if nothing was done yet and the caller is idle, picks an action.
 */
#include "HostControl/StaleAgentPolicy.hpp"

#include <string>

#include "HostControl/InstallLocation.hpp"

namespace halvern::host_control {

bool StaleAgentPolicy::isInside(std::string_view path, std::string_view bundle) {
  std::string prefix(bundle);
  // The slash stops "/A/B.app" from matching "/A/B.app2/x".
  if (!prefix.ends_with('/')) prefix += '/';
  return path.starts_with(prefix);
}

bool StaleAgentPolicy::mayAct(std::string_view ownBundle, bool debug) {
  return !debug && ownBundle == InstallLocation::destination();
}

StaleAgentAction StaleAgentPolicy::decide(const std::optional<RunningAgent>& agent,
                                          const std::optional<FileIdentity>& installed, std::string_view ownBundle,
                                          bool debug, bool idle) {
  if (!mayAct(ownBundle, debug) || !agent) return StaleAgentAction::none;
  const bool inside = agent->path && isInside(*agent->path, ownBundle);
  // Comes before the acted_ check, because the replacement shows up only in later calls. An
  // unchanged pid is still the old agent, so the result stays pending.
  if (reregistration_ == ReregistrationResult::pending && replacedPid_ && agent->pid != *replacedPid_) {
    reregistration_ = inside ? ReregistrationResult::confirmed : ReregistrationResult::failed;
  }
  if (acted_ || !idle) return StaleAgentAction::none;
  const bool differ = isStale(agent->executable, installed);
  StaleAgentAction action = StaleAgentAction::none;
  if (agent->path) {
    action = !inside ? StaleAgentAction::reregister : differ ? StaleAgentAction::restart : StaleAgentAction::none;
  } else if (differ) {
    action = StaleAgentAction::reregister;
  }
  if (action == StaleAgentAction::none) return action;
  acted_ = true;
  if (action == StaleAgentAction::reregister) {
    reregistration_ = ReregistrationResult::pending;
    replacedPid_ = agent->pid;
  }
  return action;
}

}  // namespace halvern::host_control
