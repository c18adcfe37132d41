#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "HostControl/AccessState.hpp"
#include "HostControl/HostSnapshot.hpp"

namespace halvern::host_control {

// The reducer that keeps the agent's one host snapshot. Plain data: no
// clock, no I/O, no lock; the owner serialises apply() and reads.
//
// Texts that come from outside (names, e-mail addresses, accounts, device
// names, identifiers) are cut to `Config::maxTextBytes` and lists to their
// caps before they enter the snapshot, so that the snapshot's frame always
// stays below the frame limit whatever the events carry.
class AgentModel {
 public:
  struct Config {
    size_t maxTextBytes = 128;       // UTF-8 bytes, cut at a character boundary
    size_t maxDisplays = 16;
    size_t maxBlockedPeople = 50;
    size_t maxRecentAccess = 10;
    size_t maxRecentConnections = 20;  // the newest (the last) are kept
  };

  struct SignedIn {
    AccountSummary account;
    std::string macName;
    bool operator==(const SignedIn&) const = default;
  };
  struct SignInProgress { bool value; bool operator==(const SignInProgress&) const = default; };
  struct PermissionsChanged { PermissionReport report; bool operator==(const PermissionsChanged&) const = default; };
  struct NetworkChanged { NetworkState state; bool operator==(const NetworkChanged&) const = default; };
  struct ServerChanged { ServerState state; bool operator==(const ServerChanged&) const = default; };
  struct ViewerStarted {
    ViewerKind kind;
    Date at;
    std::optional<std::string> deviceName;
    std::optional<DeviceInfo> deviceInfo;
    bool operator==(const ViewerStarted&) const = default;
  };
  struct ScreenChanged { ScreenState state; bool operator==(const ScreenChanged&) const = default; };
  struct DisplaysChanged { std::vector<DisplayChoice> displays; bool operator==(const DisplaysChanged&) const = default; };
  struct BrowserAccessChanged { bool value; bool operator==(const BrowserAccessChanged&) const = default; };
  struct IssueRaised { AgentIssue issue; bool operator==(const IssueRaised&) const = default; };
  struct PowerChanged { PowerStatus status; bool operator==(const PowerChanged&) const = default; };
  struct LastAccountEmailChanged {
    std::optional<std::string> email;
    bool operator==(const LastAccountEmailChanged&) const = default;
  };
  struct AccessChanged { AccessState state; bool operator==(const AccessChanged&) const = default; };
  struct ViewerGuestChanged { std::optional<GuestInfo> guest; bool operator==(const ViewerGuestChanged&) const = default; };
  struct ViewerHeld { bool value; bool operator==(const ViewerHeld&) const = default; };
  struct ConnectionsChanged {
    std::optional<ConnectionsState> state;
    bool operator==(const ConnectionsChanged&) const = default;
  };
  struct RemoteRestartChanged {
    RemoteRestartStatus status;
    bool operator==(const RemoteRestartChanged&) const = default;
  };
  struct PreviewTaken { Date at; bool operator==(const PreviewTaken&) const = default; };
  struct SignedOut { bool operator==(const SignedOut&) const = default; };
  struct ViewerEnded { bool operator==(const ViewerEnded&) const = default; };
  struct IssueCleared { bool operator==(const IssueCleared&) const = default; };

  using Event = std::variant<SignedIn, SignInProgress, PermissionsChanged, NetworkChanged, ServerChanged,
                             ViewerStarted, ScreenChanged, DisplaysChanged, BrowserAccessChanged, IssueRaised,
                             PowerChanged, LastAccountEmailChanged, AccessChanged, ViewerGuestChanged, ViewerHeld,
                             ConnectionsChanged, RemoteRestartChanged, PreviewTaken, SignedOut, ViewerEnded,
                             IssueCleared>;

  AgentModel(std::string agentVersion, std::string macName, bool browserAccess,
             std::optional<std::string> lastAccountEmail, Config config);
  AgentModel(std::string agentVersion, std::string macName, bool browserAccess,
             std::optional<std::string> lastAccountEmail)
      : AgentModel(std::move(agentVersion), std::move(macName), browserAccess, std::move(lastAccountEmail),
                   Config{}) {}

  [[nodiscard]] const HostSnapshot& snapshot() const { return snapshot_; }

  // Folds the event in; true exactly when the snapshot changed.
  bool apply(const Event& event);

  bool operator==(const AgentModel& other) const { return snapshot_ == other.snapshot_; }

 private:
  [[nodiscard]] std::string capped(std::string text) const;
  [[nodiscard]] std::optional<std::string> capped(std::optional<std::string> text) const;
  [[nodiscard]] GuestInfo capped(GuestInfo guest) const;
  [[nodiscard]] PendingAccess capped(PendingAccess pending) const;
  [[nodiscard]] AccessLogEntry capped(AccessLogEntry entry) const;
  [[nodiscard]] BlockedPerson capped(BlockedPerson person) const;
  [[nodiscard]] DisplayChoice capped(DisplayChoice display) const;

  void fold(const Event& event);

  Config config_;
  HostSnapshot snapshot_;
};

// Cuts UTF-8 text to at most `maxBytes` bytes without splitting a character.
[[nodiscard]] std::string truncateUtf8(std::string text, size_t maxBytes);

}  // namespace halvern::host_control
