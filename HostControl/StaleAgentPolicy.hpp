#pragma once

#include <optional>
#include <string_view>

#include "HostControl/FileIdentity.hpp"

namespace halvern::host_control {

enum class StaleAgentAction { none, restart, reregister };
enum class ReregistrationResult { pending, confirmed, failed };

// The menu-bar application's check of the running agent against the agent
// program in its own installed copy. Acts at most once in the life of the
// application; afterwards it only follows up a re-registration.
class StaleAgentPolicy {
 public:
  [[nodiscard]] StaleAgentAction decide(const std::optional<RunningAgent>& agent,
                                        const std::optional<FileIdentity>& installed, std::string_view ownBundle,
                                        bool debug, bool idle);
  [[nodiscard]] bool acted() const { return acted_; }
  [[nodiscard]] std::optional<ReregistrationResult> reregistration() const { return reregistration_; }
  // Acted, and no re-registration is still pending.
  [[nodiscard]] bool settled() const { return acted_ && reregistration_ != ReregistrationResult::pending; }
  void markActed() { acted_ = true; }

  // `path` lies below `bundle` (a path equal to the bundle is not inside).
  [[nodiscard]] static bool isInside(std::string_view path, std::string_view bundle);
  // Only the installed copy, in a release build, may act.
  [[nodiscard]] static bool mayAct(std::string_view ownBundle, bool debug);

  bool operator==(const StaleAgentPolicy&) const = default;

 private:
  bool acted_ = false;
  std::optional<ReregistrationResult> reregistration_;
  std::optional<pid_t> replacedPid_;
};

}  // namespace halvern::host_control
