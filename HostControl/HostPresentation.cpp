/*
 * Turns what the menu-bar application knows about its agent into one screen, and that screen into
 * one icon. `screen` returns at the first condition that holds, so the order of its tests is the
 * order of precedence. `icon` looks only at the finished screen, which keeps panel and status item
 * in step.
 */
#include "HostControl/HostPresentation.hpp"

namespace halvern::host_control {

MenuScreen HostPresentation::screen(const std::optional<HostSnapshot>& snapshot, AgentLink link,
                                    AgentService service, bool gaveUp, bool finishingUpdate, bool notResponding) {
  using S = MenuScreen::Starting;
  if (service == AgentService::outsideApplications) return MenuScreen::starting(S::moveToApplications);
  // A snapshot left over from a lost link is ignored; only the service state and the flags explain
  // the wait. `finishingUpdate` is tested before `gaveUp`: with the service enabled and both set,
  // the user sees the update, not a broken agent.
  if (link != AgentLink::connected || !snapshot) {
    if (service == AgentService::enabled && finishingUpdate) return MenuScreen::starting(S::finishingUpdate);
    if (service == AgentService::notFound) return MenuScreen::starting(S::broken);
    if (service == AgentService::requiresApproval) return MenuScreen::starting(S::needsApproval);
    if (gaveUp) return MenuScreen::starting(S::broken);
    if (service == AgentService::enabled && notResponding) return MenuScreen::starting(S::notResponding);
    return MenuScreen::starting(S::waiting);
  }
  const HostSnapshot& s = *snapshot;
  // An unset `issue` compares unequal, so a missing account without an issue is a plain sign-out.
  if (!s.account) return MenuScreen::signedOut(s.issue == AgentIssue::signInExpired);
  // A session outranks missing permissions and issues, so it stays on screen when either turns up
  // meanwhile.
  if (s.viewer) return MenuScreen::viewing(*s.viewer);
  if (!s.permissions.requiredGranted()) return MenuScreen::needsPermission();
  // With an account present, `signInExpired` is no error and falls through to the network tests.
  if (s.issue && *s.issue != AgentIssue::signInExpired) return MenuScreen::error(*s.issue);
  if (s.network == NetworkState::offline) return MenuScreen::offline(MenuScreen::OfflineReason::noInternet);
  switch (s.server) {
    case ServerState::disconnected: return MenuScreen::offline(MenuScreen::OfflineReason::serverUnreachable);
    case ServerState::connecting: return MenuScreen::connecting();
    case ServerState::connected: break;
  }
  return MenuScreen::ready();
}

StatusIcon HostPresentation::icon(const MenuScreen& screen) {
  // There is no catch-all overload, so a new alternative in the variant stops the build until it
  // gets an icon.
  struct Visitor {
    StatusIcon operator()(MenuScreen::Starting s) const {
      return s == MenuScreen::Starting::finishingUpdate ? StatusIcon::normal : StatusIcon::attention;
    }
    StatusIcon operator()(const MenuScreen::SignedOut&) const { return StatusIcon::attention; }
    StatusIcon operator()(const ViewerInfo& v) const { return v.guest ? StatusIcon::guest : StatusIcon::active; }
    StatusIcon operator()(MenuScreen::OfflineReason) const { return StatusIcon::offline; }
    StatusIcon operator()(AgentIssue) const { return StatusIcon::attention; }
    StatusIcon operator()(const MenuScreen::NeedsPermission&) const { return StatusIcon::attention; }
    StatusIcon operator()(const MenuScreen::Connecting&) const { return StatusIcon::connecting; }
    StatusIcon operator()(const MenuScreen::Ready&) const { return StatusIcon::normal; }
  };
  return std::visit(Visitor{}, screen.value);
}

}  // namespace halvern::host_control
