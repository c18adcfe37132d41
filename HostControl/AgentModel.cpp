/*
 * Keeps the agent's snapshot up to date by folding events into it one at a time. Callers go
 * through apply, which runs fold and reports whether the snapshot really changed. Text from events
 * passes through the capped overloads, and lists are cut to the configured limits, which bounds
 * the snapshot's size. Several events count only while an account is set or a viewer exists, so
 * the order of events matters.
 */
#include "HostControl/AgentModel.hpp"

#include <utility>

namespace halvern::host_control {

// Cuts to at most maxBytes without splitting a UTF-8 character, so the result may be shorter than
// the limit. A three-byte "aé" with limit 2 looks at byte 2, a continuation byte, steps back to
// byte 1, where é starts, and leaves "a".
std::string truncateUtf8(std::string text, size_t maxBytes) {
  if (text.size() <= maxBytes) return text;
  // This indexes the first byte to be dropped, which exists because the text is longer than the
  // limit.
  size_t end = maxBytes;
  // Step back over continuation bytes so no character is split.
  while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
  text.resize(end);
  return text;
}

AgentModel::AgentModel(std::string agentVersion, std::string macName, bool browserAccess,
                       std::optional<std::string> lastAccountEmail, Config config)
    : config_(config) {
  snapshot_.agentVersion = capped(std::move(agentVersion));
  snapshot_.macName = capped(std::move(macName));
  snapshot_.browserAccess = browserAccess;
  snapshot_.lastAccountEmail = capped(std::move(lastAccountEmail));
}

std::string AgentModel::capped(std::string text) const { return truncateUtf8(std::move(text), config_.maxTextBytes); }

// An absent text stays absent and does not turn into an empty one.
std::optional<std::string> AgentModel::capped(std::optional<std::string> text) const {
  if (text) *text = capped(std::move(*text));
  return text;
}

GuestInfo AgentModel::capped(GuestInfo guest) const {
  guest.email = capped(std::move(guest.email));
  return guest;
}

PendingAccess AgentModel::capped(PendingAccess p) const {
  p.id = capped(std::move(p.id));
  p.email = capped(std::move(p.email));
  p.deviceName = capped(std::move(p.deviceName));
  return p;
}

AccessLogEntry AgentModel::capped(AccessLogEntry e) const {
  e.email = capped(std::move(e.email));
  e.deviceName = capped(std::move(e.deviceName));
  e.account = capped(std::move(e.account));
  return e;
}

BlockedPerson AgentModel::capped(BlockedPerson b) const {
  b.account = capped(std::move(b.account));
  b.email = capped(std::move(b.email));
  return b;
}

DisplayChoice AgentModel::capped(DisplayChoice d) const {
  d.name = capped(std::move(d.name));
  return d;
}

// Compares with a copy taken before the event, so an event that repeats known values, or is
// ignored, returns false.
bool AgentModel::apply(const Event& event) {
  const HostSnapshot before = snapshot_;
  fold(event);
  return snapshot_ != before;
}

void AgentModel::fold(const Event& event) {
  HostSnapshot& s = snapshot_;
  // Taken before the event is folded, so it tells whether an account was set beforehand.
  const bool signedIn = s.account.has_value();
  std::visit(
      [&](const auto& e) {
        using E = std::decay_t<decltype(e)>;
        if constexpr (std::is_same_v<E, SignedIn>) {
          s.account = AccountSummary{capped(e.account.email)};
          s.macName = capped(e.macName);
          s.issue.reset();
          s.signInInProgress = false;
        } else if constexpr (std::is_same_v<E, SignInProgress>) {
          s.signInInProgress = e.value;
        } else if constexpr (std::is_same_v<E, PermissionsChanged>) {
          s.permissions = e.report;
          // Granting screen recording clears only the capture failure; another issue stays until
          // it is cleared or the next sign-in.
          if (e.report.screenRecording == PermissionStatus::granted && s.issue == AgentIssue::captureFailed) {
            s.issue.reset();
          }
        } else if constexpr (std::is_same_v<E, NetworkChanged>) {
          s.network = e.state;
        } else if constexpr (std::is_same_v<E, ServerChanged>) {
          // A server event that arrives after sign-out is dropped, so it cannot overwrite the
          // disconnected state set there.
          if (signedIn) s.server = e.state;
        } else if constexpr (std::is_same_v<E, ViewerStarted>) {
          // Replaces the whole viewer, so guest and link-wait details of an earlier session do not
          // carry over.
          if (signedIn) s.viewer = ViewerInfo{e.kind, e.at, capped(e.deviceName), e.deviceInfo, std::nullopt, std::nullopt};
        } else if constexpr (std::is_same_v<E, ScreenChanged>) {
          s.screen = e.state;
        } else if constexpr (std::is_same_v<E, DisplaysChanged>) {
          s.displays.clear();
          for (size_t i = 0; i < e.displays.size() && i < config_.maxDisplays; ++i) {
            s.displays.push_back(capped(e.displays[i]));
          }
        } else if constexpr (std::is_same_v<E, BrowserAccessChanged>) {
          s.browserAccess = e.value;
        } else if constexpr (std::is_same_v<E, IssueRaised>) {
          s.issue = e.issue;
        } else if constexpr (std::is_same_v<E, PowerChanged>) {
          s.power = e.status;
        } else if constexpr (std::is_same_v<E, LastAccountEmailChanged>) {
          s.lastAccountEmail = capped(e.email);
        } else if constexpr (std::is_same_v<E, AccessChanged>) {
          const AccessState& a = e.state;
          // The number and the waiting request appear only with an account set. The switch, the
          // lists and the grant flag are taken over either way.
          s.accessCode = signedIn ? capped(a.code) : std::nullopt;
          s.accessRequests = a.requestsAllowed;
          s.pendingAccess = (signedIn && a.pending) ? std::optional(capped(*a.pending)) : std::nullopt;
          std::vector<BlockedPerson> blocked;
          for (size_t i = 0; i < a.blocked.size() && i < config_.maxBlockedPeople; ++i) {
            blocked.push_back(capped(a.blocked[i]));
          }
          s.blockedPeople = std::move(blocked);
          std::vector<AccessLogEntry> recent;
          for (size_t i = 0; i < a.recent.size() && i < config_.maxRecentAccess; ++i) {
            recent.push_back(capped(a.recent[i]));
          }
          s.recentAccess = std::move(recent);
          s.guestGrantLive = a.guestGrantLive;
        } else if constexpr (std::is_same_v<E, ViewerGuestChanged>) {
          // Without a viewer this is ignored, so ViewerStarted has to come first.
          if (s.viewer) s.viewer->guest = e.guest ? std::optional(capped(*e.guest)) : std::nullopt;
        } else if constexpr (std::is_same_v<E, ViewerHeld>) {
          // False is stored as absent, so a viewer never held and one released again compare
          // equal.
          if (s.viewer) s.viewer->waitingForLink = e.value ? std::optional(true) : std::nullopt;
        } else if constexpr (std::is_same_v<E, ConnectionsChanged>) {
          if (signedIn && e.state) {
            ConnectionsState c = *e.state;
            if (c.recent.size() > config_.maxRecentConnections) {
              // Drops from the front and keeps the last entries, unlike the lists above, which
              // keep the first: with a limit of 3, five entries lose the first two.
              c.recent.erase(c.recent.begin(),
                             c.recent.begin() + static_cast<std::ptrdiff_t>(c.recent.size() - config_.maxRecentConnections));
            }
            s.connections = std::move(c);
          } else {
            s.connections.reset();
          }
        } else if constexpr (std::is_same_v<E, RemoteRestartChanged>) {
          s.remoteRestart = e.status;
        } else if constexpr (std::is_same_v<E, PreviewTaken>) {
          s.lastPreviewAt = e.at;
        } else if constexpr (std::is_same_v<E, SignedOut>) {
          // Clears what belongs to the account and its session. The Mac's name, permissions, last
          // account email and recent access stay.
          s.account.reset();
          s.viewer.reset();
          s.pendingAccess.reset();
          s.accessCode.reset();
          // Empties the list but keeps it present; one that was never set stays absent.
          if (s.blockedPeople) s.blockedPeople->clear();
          s.server = ServerState::disconnected;
          s.signInInProgress = false;
          s.connections.reset();
        } else if constexpr (std::is_same_v<E, ViewerEnded>) {
          s.viewer.reset();
        } else if constexpr (std::is_same_v<E, IssueCleared>) {
          s.issue.reset();
        }
      },
      event);
}

}  // namespace halvern::host_control
