// Guest and owner sessions, the grants' phases and their time limits.
#include "agent/access/AccessManager.hpp"

namespace halvern::agent::access {

using host_control::AccessLogEntry;
using host_control::AccessPermission;
using host_control::GuestInfo;
using host_control::PendingAccess;

// For a role that is not a guest this returns an empty SessionStart; for a guest, nullopt means no
// usable grant. viewerStarted has released lock_ by the time it returns, so the grant is looked up
// afresh here and may be gone by then.
std::optional<AccessManager::SessionStart> AccessManager::sessionStarting(const SessionRole& role) {
  auto info = viewerStarted(role);
  if (!role.isGuest()) return SessionStart{};
  if (!info) return std::nullopt;
  std::lock_guard guard(lock_);
  const auto it = grants_.find(role.guestGrant()->grant);
  if (it == grants_.end()) return std::nullopt;
  return SessionStart{SessionStart::Guest{std::move(*info), it->second.deviceName, it->second.deviceInfo}};
}

// Turns a guest's grant active and opens the fence under the same lock that checked the grant, so
// endGrants cannot end it between the two. An owner's viewer ends the live grants instead and gets
// nullopt as well, so callers must look at the role before reading nullopt as a refusal.
std::optional<GuestInfo> AccessManager::viewerStarted(const SessionRole& role) {
  if (!role.isGuest()) {
    bool live = false;
    {
      std::lock_guard guard(lock_);
      live = anyLiveLocked();
    }
    // endGrants takes lock_ itself, which is why the check above keeps its guard in a block of its
    // own.
    if (live) (void)endGrants(EndReason::owner);
    return std::nullopt;
  }
  const std::string& rid = role.guestGrant()->grant;
  const Date t = now_();
  GuestInfo info;
  bool firstStart = false;
  {
    std::lock_guard guard(lock_);
    const auto it = grants_.find(rid);
    if (it == grants_.end() || !usableLocked(it->second, t)) return std::nullopt;
    Grant& g = it->second;
    // started stays true when a resumable grant becomes active again, so the started message and
    // the record's start time belong to the first connection only.
    firstStart = !g.started;
    g.started = true;
    lastGuestAccount_ = g.account;
    // A guest coming back under the same rid keeps lastGuestReported_; a different rid clears it.
    if (lastGuestRid_ != rid) {
      lastGuestRid_ = rid;
      lastGuestReported_ = false;
    }
    g.phase = Grant::Phase::active;
    g.resumeUntil.reset();
    if (pending_ && pending_->id == rid) pending_.reset();
    info.email = g.email;
    info.permission = g.permission == TicketPermission::control ? AccessPermission::control : AccessPermission::view;
    if (fence_) fence_->open();
  }
  if (firstStart) {
    link_.sendAccessStarted(rid);
    record_.update(rid, [&](AccessLogEntry& entry) { entry.started = t; });
  }
  publish();
  return info;
}

// The viewer's leaving does not end a grant. It stays resumable until t + timing_.resume:
// viewerStarted can make it active again before that, and tick ends it afterwards.
void AccessManager::viewerEnded() {
  const Date t = now_();
  {
    std::lock_guard guard(lock_);
    for (auto& [rid, g] : grants_) {
      if (g.phase != Grant::Phase::active) continue;
      g.phase = Grant::Phase::resumable;
      g.resumeUntil = t + timing_.resume;
    }
  }
  closeFence();
  publish();
}

void AccessManager::ownerSessionStarted(const std::optional<std::string>& account, const std::string& email,
                                        host_control::ViewerKind kind) {
  const Date t = now_();
  // The id is kept in ownerSession_ so that ownerSessionEnded can find this record again.
  const std::string id = "owner-" + uuid_();
  {
    std::lock_guard guard(lock_);
    ownerSession_ = id;
  }
  AccessLogEntry entry;
  entry.at = t;
  entry.email = email;
  entry.kind = kind;
  entry.decision = AccessLogEntry::Decision::control;
  entry.started = t;
  entry.role = AccessLogEntry::Role::owner;
  entry.account = account;
  record_.append(id, std::move(entry), t);
}

void AccessManager::ownerSessionEnded() {
  const Date t = now_();
  std::optional<std::string> id;
  {
    std::lock_guard guard(lock_);
    id = std::move(ownerSession_);
    // Moving from an optional leaves it holding a moved-from string, so it is reset here; a second
    // ownerSessionEnded then finds no id and touches no record.
    ownerSession_.reset();
  }
  if (id) record_.update(*id, [&](AccessLogEntry& entry) { entry.ended = t; });
}

// Marks the grants ended under the lock, then sends messages and writes records without it. The
// result is true only if one of them was active: ending a merely approved or resumable grant still
// sends its message but returns false, as no guest was connected.
bool AccessManager::endGrants(EndReason reason) {
  const Date t = now_();
  std::vector<EndedGrant> ended;
  {
    std::lock_guard guard(lock_);
    for (auto& [rid, g] : grants_) {
      if (!g.isLive()) continue;
      // wasActive has to be read before the next line overwrites the phase.
      ended.push_back(EndedGrant{rid, g.phase == Grant::Phase::active});
      g.phase = Grant::Phase::ended;
      g.resumeUntil.reset();
    }
    // A request still waiting for an answer is kept; screenBecameUnavailable and tick deal with
    // those.
    if (pending_ && pending_->phase != PendingAccess::Phase::waiting) pending_.reset();
  }
  if (ended.empty()) return false;
  bool anyActive = false;
  for (const auto& e : ended) anyActive = anyActive || e.wasActive;
  // No grant is active any more: the guest's input stops now, before the
  // messages go out.
  if (anyActive) closeFence();
  for (const auto& e : ended) {
    link_.sendAccessEnded(e.rid, endReasonForServer(reason));
    endRecord(e.rid, reason, t);
  }
  publish();
  return anyActive;
}

// A waiting request is answered as unavailable first, then the live grants are ended.
// endGuestSession follows only when one of those grants was active.
void AccessManager::screenBecameUnavailable() {
  dropOwnRequest();
  const Date t = now_();
  std::optional<PendingAccess> taken;
  {
    std::lock_guard guard(lock_);
    if (pending_ && pending_->phase == PendingAccess::Phase::waiting) {
      taken = std::move(pending_);
      pending_.reset();
    }
  }
  if (taken) {
    link_.sendAccessDecision(taken->id, AccessDecision::unavailable, false, false);
    appendDecision(taken->id, *taken, Decision::unavailable, t);
    publish();
  }
  if (endGrants(EndReason::locked)) endGuestSession();
}

// Decides each expiry under one lock and against one time t, and leaves callbacks, messages and
// records until the lock is released.
void AccessManager::tick() {
  const Date t = now_();
  std::optional<std::string> expiredOwn;
  std::optional<PendingAccess> expiredRequest;
  std::vector<std::string> neverConnected, left;
  bool pendingChanged = false;
  {
    std::lock_guard guard(lock_);
    const auto before = pending_;
    if (pending_) {
      switch (pending_->phase) {
        case PendingAccess::Phase::waiting:
          if (t >= pending_->expiresAt) {
            if (pending_->isOwnDevice()) {
              expiredOwn = pending_->id;
            } else {
              expiredRequest = *pending_;
            }
            pending_.reset();
          }
          break;
        case PendingAccess::Phase::connecting:
          if (t >= pending_->expiresAt) {
            pending_->phase = PendingAccess::Phase::notConnected;
            // The failed request stays in pending_ for a while as notConnected. With a linger of 5
            // s, a tick at 100 sets lingerUntil_ to 105, and the first tick at or after 105 clears
            // it.
            lingerUntil_ = t + timing_.notConnectedLinger;
          }
          break;
        case PendingAccess::Phase::notConnected:
          if (!lingerUntil_ || t >= *lingerUntil_) pending_.reset();
          break;
      }
    }
    // Comparing with the copy catches a changed phase as well as a removed request, so a tick that
    // changes nothing does not publish.
    pendingChanged = before != pending_;
    for (auto& [rid, g] : grants_) {
      if (g.phase == Grant::Phase::approved && !g.started && t >= g.approvedAt + timing_.connect) {
        g.phase = Grant::Phase::ended;
        neverConnected.push_back(rid);
      } else if (g.phase == Grant::Phase::resumable && (!g.resumeUntil || t >= *g.resumeUntil)) {
        g.phase = Grant::Phase::ended;
        g.resumeUntil.reset();
        left.push_back(rid);
      }
    }
  }
  if (expiredOwn && onOwnAnswer_) onOwnAnswer_(*expiredOwn, std::nullopt);
  if (expiredRequest) appendDecision(expiredRequest->id, *expiredRequest, Decision::expired, t);
  for (const auto& rid : neverConnected) {
    // The link is given the reason guest, while the record keeps the more exact notConnected.
    link_.sendAccessEnded(rid, AccessEndReason::guest);
    endRecord(rid, EndReason::notConnected, t);
  }
  for (const auto& rid : left) {
    link_.sendAccessEnded(rid, endReasonForServer(EndReason::guest));
    endRecord(rid, EndReason::guest, t);
  }
  if (pendingChanged || !neverConnected.empty() || !left.empty()) publish();
}

}  // namespace halvern::agent::access
