#pragma once

#include <optional>
#include <string>
#include <vector>

#include "HostControl/AccessLogEntry.hpp"
#include "HostControl/AccountSummary.hpp"
#include "HostControl/BlockedPerson.hpp"
#include "HostControl/ConnectionsState.hpp"
#include "HostControl/Date.hpp"
#include "HostControl/DisplayChoice.hpp"
#include "HostControl/PendingAccess.hpp"
#include "HostControl/PermissionReport.hpp"
#include "HostControl/PowerStatus.hpp"
#include "HostControl/RemoteRestartStatus.hpp"
#include "HostControl/ViewerInfo.hpp"

namespace halvern::host_control {

enum class NetworkState { online, offline };
template <>
struct RawValues<NetworkState> {
  static constexpr std::array<std::string_view, 2> names{"online", "offline"};
};

enum class ServerState { disconnected, connecting, connected };
template <>
struct RawValues<ServerState> {
  static constexpr std::array<std::string_view, 3> names{"disconnected", "connecting", "connected"};
};

enum class ScreenState { awake, displayAsleep, locked };
template <>
struct RawValues<ScreenState> {
  static constexpr std::array<std::string_view, 3> names{"awake", "displayAsleep", "locked"};
};

// The problem the agent reports to the user.
enum class AgentIssue { signInExpired, captureFailed, startFailed, serverUnverified };
template <>
struct RawValues<AgentIssue> {
  static constexpr std::array<std::string_view, 4> names{"signInExpired", "captureFailed", "startFailed",
                                                         "serverUnverified"};
};

// The whole state of the agent that the menu-bar application needs. Fields
// 14 to 23 came with later protocol versions and are optional. Equality
// covers every field, time stamps included.
struct HostSnapshot {
  std::string agentVersion;
  std::optional<AccountSummary> account;
  std::string macName;
  PermissionReport permissions;
  bool browserAccess = false;
  NetworkState network = NetworkState::online;
  ServerState server = ServerState::disconnected;
  std::optional<ViewerInfo> viewer;
  ScreenState screen = ScreenState::awake;
  std::vector<DisplayChoice> displays;
  std::optional<AgentIssue> issue;
  bool signInInProgress = false;
  std::optional<std::string> lastAccountEmail;
  std::optional<PowerStatus> power;
  std::optional<std::string> accessCode;
  std::optional<bool> accessRequests;
  std::optional<PendingAccess> pendingAccess;
  std::optional<std::vector<BlockedPerson>> blockedPeople;
  std::optional<std::vector<AccessLogEntry>> recentAccess;
  std::optional<ConnectionsState> connections;
  std::optional<bool> guestGrantLive;
  std::optional<RemoteRestartStatus> remoteRestart;
  std::optional<Date> lastPreviewAt;

  bool operator==(const HostSnapshot&) const = default;

  // No session, no waiting request, no live guest grant.
  [[nodiscard]] bool isIdleForRestart() const {
    return !viewer && !pendingAccess && !guestGrantLive.value_or(false);
  }

  // The copy a client of protocol `version` understands: up to version 8
  // without `lastPreviewAt` and without previewed connection entries.
  [[nodiscard]] HostSnapshot spoken(int version) const;

  [[nodiscard]] base::Json toJson() const;
  [[nodiscard]] static base::JsonResult<HostSnapshot> fromJson(const base::Json& json);
};

}  // namespace halvern::host_control
