#pragma once

#include <optional>
#include <variant>

#include "HostControl/AgentLink.hpp"
#include "HostControl/AgentService.hpp"
#include "HostControl/HostSnapshot.hpp"

namespace halvern::host_control {

// The screen the status panel shows.
struct MenuScreen {
  enum class Starting { waiting, needsApproval, broken, moveToApplications, finishingUpdate, notResponding };
  enum class OfflineReason { noInternet, serverUnreachable };
  struct SignedOut {
    bool sessionEnded = false;  // signed out because the sign-in expired
    bool operator==(const SignedOut&) const = default;
  };
  struct NeedsPermission {
    bool operator==(const NeedsPermission&) const = default;
  };
  struct Connecting {
    bool operator==(const Connecting&) const = default;
  };
  struct Ready {
    bool operator==(const Ready&) const = default;
  };

  std::variant<Starting, SignedOut, ViewerInfo, OfflineReason, AgentIssue, NeedsPermission, Connecting, Ready> value;

  [[nodiscard]] static MenuScreen starting(Starting s) { return {s}; }
  [[nodiscard]] static MenuScreen signedOut(bool sessionEnded) { return {SignedOut{sessionEnded}}; }
  [[nodiscard]] static MenuScreen viewing(ViewerInfo viewer) { return {std::move(viewer)}; }
  [[nodiscard]] static MenuScreen offline(OfflineReason r) { return {r}; }
  [[nodiscard]] static MenuScreen error(AgentIssue issue) { return {issue}; }
  [[nodiscard]] static MenuScreen needsPermission() { return {NeedsPermission{}}; }
  [[nodiscard]] static MenuScreen connecting() { return {Connecting{}}; }
  [[nodiscard]] static MenuScreen ready() { return {Ready{}}; }

  [[nodiscard]] const Starting* startingCase() const { return std::get_if<Starting>(&value); }
  [[nodiscard]] bool isStarting(Starting s) const { return startingCase() && *startingCase() == s; }

  bool operator==(const MenuScreen&) const = default;
};

enum class StatusIcon { normal, attention, active, offline, connecting, guest, previewed };

// The status panel's screen and the status item's image, from what the
// menu-bar application knows. Pure.
struct HostPresentation {
  // Seconds a starting screen may last before the agent counts as not responding.
  static constexpr double notRespondingAfter = 5;

  [[nodiscard]] static MenuScreen screen(const std::optional<HostSnapshot>& snapshot, AgentLink link,
                                         AgentService service, bool gaveUp, bool finishingUpdate,
                                         bool notResponding);
  // Never `previewed`: the application shows that itself for a moment after a preview.
  [[nodiscard]] static StatusIcon icon(const MenuScreen& screen);
};

}  // namespace halvern::host_control
