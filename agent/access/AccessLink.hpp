#pragma once

#include <optional>
#include <string>

#include "HalvernHost/server/AccessDecision.hpp"
#include "HostControl/AccessLogEntry.hpp"

namespace halvern::agent::access {

using halvern_host::server::AccessDecision;
using halvern_host::server::AccessEndReason;

// How the access manager tells the account server what became of requests
// and guest sessions. Met by the server link. Calls come from any thread,
// never under the manager's lock, and are not awaited; an implementation
// must return promptly and must NOT call back into the manager.
class AccessLink {
 public:
  virtual ~AccessLink() = default;
  virtual void sendAccessDecision(const std::string& rid, AccessDecision decision, bool block, bool automatic) = 0;
  virtual void sendAccessStarted(const std::string& rid) = 0;
  virtual void sendAccessEnded(const std::string& rid, AccessEndReason reason) = 0;
  virtual void rotateAccessCode() = 0;
  virtual void unblock(const std::string& account) = 0;
  virtual void block(const std::string& account) = 0;
  virtual void report(const std::string& rid, const std::optional<std::string>& reason) = 0;
};

// The reason the server hears for a log end reason; a guest who never
// connected counts as the guest leaving.
[[nodiscard]] constexpr AccessEndReason endReasonForServer(host_control::AccessLogEntry::EndReason reason) {
  using R = host_control::AccessLogEntry::EndReason;
  switch (reason) {
    case R::guest: return AccessEndReason::guest;
    case R::mac: return AccessEndReason::mac;
    case R::locked: return AccessEndReason::locked;
    case R::paused: return AccessEndReason::paused;
    case R::owner: return AccessEndReason::owner;
    case R::limit: return AccessEndReason::limit;
    case R::notConnected: return AccessEndReason::guest;
    case R::error: return AccessEndReason::error;
  }
  return AccessEndReason::error;
}

}  // namespace halvern::agent::access
