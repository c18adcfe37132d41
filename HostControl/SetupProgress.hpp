#pragma once

#include <optional>
#include <set>
#include <vector>

#include "HostControl/AgentService.hpp"
#include "HostControl/HostPresentation.hpp"
#include "HostControl/HostSnapshot.hpp"
#include "HostControl/PermissionGuide.hpp"

namespace halvern::host_control {

enum class SetupStep { move, allowBackground, signIn, permissions, done };
inline constexpr std::array<SetupStep, 5> kAllSetupSteps{SetupStep::move, SetupStep::allowBackground,
                                                         SetupStep::signIn, SetupStep::permissions, SetupStep::done};

// Which steps the setup window lists and which one the user is on. `shown`
// is the caller's memory of steps listed before, so that a finished step
// stays listed.
struct SetupProgress {
  enum class LaunchDecision { wait, open, skip };

  std::vector<SetupStep> steps;
  SetupStep current = SetupStep::signIn;

  SetupProgress(const MenuScreen& screen, const std::optional<HostSnapshot>& snapshot, AgentService service,
                const std::set<SetupStep>& shown);

  [[nodiscard]] bool isComplete() const { return current == SetupStep::done; }
  [[nodiscard]] bool isDone(SetupStep step) const;
  // Whether the setup window opens by itself when the application starts.
  [[nodiscard]] static LaunchDecision launchDecision(const MenuScreen& screen,
                                                     const std::optional<HostSnapshot>& snapshot,
                                                     const SetupProgress& progress);

  bool operator==(const SetupProgress&) const = default;
};

// The guide's rows split into numbered required steps and unnumbered
// optional ones (the local network), with the permission to do next.
struct PermissionSteps {
  struct Step {
    PermissionKind kind;
    PermissionGuide::RowState state;
    int number = 0;  // 1, 2, ... for required steps; 0 for optional ones
    bool operator==(const Step&) const = default;
  };
  std::vector<Step> required;
  std::vector<Step> optional;
  std::optional<PermissionKind> current;

  explicit PermissionSteps(const std::vector<PermissionGuide::Row>& rows);

  bool operator==(const PermissionSteps&) const = default;
};

}  // namespace halvern::host_control
