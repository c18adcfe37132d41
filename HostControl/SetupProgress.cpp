/*
 * Works out which setup steps to list, which one is current and whether the setup window should
 * open at launch. The SetupProgress constructor derives the list and the current step from the
 * menu screen, the snapshot and the service state. isDone() and launchDecision() then read that
 * result. PermissionSteps separately splits the permission rows into numbered required ones and
 * optional ones.
 */
#include "HostControl/SetupProgress.hpp"

#include <algorithm>

namespace halvern::host_control {

SetupProgress::SetupProgress(const MenuScreen& screen, const std::optional<HostSnapshot>& snapshot,
                             AgentService service, const std::set<SetupStep>& shown) {
  using S = MenuScreen::Starting;
  // A step in `shown` stays listed after its condition has passed, so it doesn't vanish from the
  // list while the user goes on.
  if (screen.isStarting(S::moveToApplications) || shown.contains(SetupStep::move)) steps.push_back(SetupStep::move);
  if (service == AgentService::requiresApproval || shown.contains(SetupStep::allowBackground)) {
    steps.push_back(SetupStep::allowBackground);
  }
  steps.insert(steps.end(), {SetupStep::signIn, SetupStep::permissions, SetupStep::done});

  // The screen decides before the permissions do: a signed-out user is at signIn even if the
  // snapshot has the required permissions granted. Without a snapshot the last branch picks
  // permissions.
  if (std::holds_alternative<MenuScreen::SignedOut>(screen.value)) {
    current = SetupStep::signIn;
  } else if (const S* starting = screen.startingCase()) {
    current = *starting == S::moveToApplications ? SetupStep::move
              : *starting == S::needsApproval    ? SetupStep::allowBackground
                                                 : SetupStep::signIn;
  } else if (snapshot && snapshot->permissions.requiredGranted()) {
    current = SetupStep::done;
  } else {
    current = SetupStep::permissions;
  }
}

bool SetupProgress::isDone(SetupStep step) const {
  const auto at = std::find(steps.begin(), steps.end(), step);
  const auto now = std::find(steps.begin(), steps.end(), current);
  // The current step isn't necessarily listed: a screen can say needsApproval while the service
  // state and `shown` left allowBackground out. No step counts as done then.
  if (at == steps.end() || now == steps.end()) return false;
  // The list order is the order of progress. With move, signIn, permissions, done and permissions
  // current, the first two are done. Once done is current, it counts as done itself.
  return at < now || current == SetupStep::done;
}

SetupProgress::LaunchDecision SetupProgress::launchDecision(const MenuScreen& screen,
                                                            const std::optional<HostSnapshot>& snapshot,
                                                            const SetupProgress& progress) {
  using S = MenuScreen::Starting;
  // These two starting cases need the user, so they must be tested before the next line, which
  // waits for every other starting case.
  if (screen.isStarting(S::needsApproval) || screen.isStarting(S::moveToApplications)) return LaunchDecision::open;
  if (screen.startingCase()) return LaunchDecision::wait;
  if (!snapshot) return LaunchDecision::wait;
  // An unknown permission may still turn out granted, so with an account present the decision
  // waits rather than opening a window that isn't needed.
  if (snapshot->account && (snapshot->permissions.screenRecording == PermissionStatus::unknown ||
                            snapshot->permissions.inputControl == PermissionStatus::unknown)) {
    return LaunchDecision::wait;
  }
  if (progress.current == SetupStep::done) return LaunchDecision::skip;
  return LaunchDecision::open;
}

PermissionSteps::PermissionSteps(const std::vector<PermissionGuide::Row>& rows) {
  int number = 0;
  for (const auto& row : rows) {
    if (row.kind == PermissionKind::localNetwork) {
      // Local network gets 0 instead of a number and never becomes current. Rows of screen
      // recording, local network and input control are numbered 1, 0 and 2.
      optional.push_back({row.kind, row.state, 0});
    } else {
      required.push_back({row.kind, row.state, ++number});
      // Keeps the first required row that isn't granted; current stays empty when they all are.
      if (!current && row.state != PermissionGuide::RowState::granted) current = row.kind;
    }
  }
}

}  // namespace halvern::host_control
