/*
 * Builds the state shown to the user, tests whether a grant still admits its holder, and writes
 * the outcome of requests to the access log. Methods ending in Locked expect lock_ to be held;
 * those that take it or run callbacks must be called with it free. A change therefore edits the
 * fields under lock_, releases it, then calls publish() and the log or session helpers. A grant's
 * request id is also the id of its log record, which is how endRecord() finds it.
 */
#include "agent/access/AccessManager.hpp"

#include <algorithm>
#include <cctype>

namespace halvern::agent::access {

using host_control::AccessLogEntry;
using host_control::AccessState;
using host_control::PendingAccess;
using host_control::ViewerKind;

namespace {

ViewerKind viewerKind(SessionKind kind) { return kind == SessionKind::browser ? ViewerKind::browser : ViewerKind::app; }

std::string lowered(std::string_view text) {
  std::string out(text);
  // The unsigned char parameter matters: std::tolower is undefined for negative char values, which
  // non-ASCII bytes can have.
  std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return std::tolower(c); });
  return out;
}

}  // namespace

AccessManager::AccessManager(AccessLink& link, AccessLogStore& record, bool requestsAllowed, Timing timing, Clock now,
                             UuidSource uuid)
    : link_(link),
      record_(record),
      timing_(timing),
      now_(std::move(now)),
      uuid_(std::move(uuid)),
      requestsAllowed_(requestsAllowed) {}

AccessState AccessManager::state() const {
  std::lock_guard guard(lock_);
  return stateLocked();
}

AccessState AccessManager::stateLocked() const {
  AccessState s;
  s.code = code_;
  s.requestsAllowed = requestsAllowed_;
  s.pending = pending_;
  s.blocked = blocked_;
  s.recent = record_.recent(kRecentEntries);
  s.guestGrantLive = anyLiveLocked();
  return s;
}

// The state is copied under lock_ and handed out after its release; a callback that called state()
// under the lock would deadlock.
void AccessManager::publish() {
  if (!onChange_) return;
  AccessState s;
  {
    std::lock_guard guard(lock_);
    s = stateLocked();
  }
  onChange_(s);
}

bool AccessManager::usableLocked(const Grant& grant, Date t) const {
  switch (grant.phase) {
    // With connect at 60 s, a grant approved at 1000 can start its first session at 1059 but not
    // at 1060. Once started is set, this limit no longer applies.
    case Grant::Phase::approved: return grant.started || t < grant.approvedAt + timing_.connect;
    case Grant::Phase::active: return true;
    case Grant::Phase::resumable: return grant.resumeUntil && t < *grant.resumeUntil;
    case Grant::Phase::ended: return false;
  }
  return false;
}

// Looks at the phase alone: a grant whose time has run out counts as live until its phase is set
// to ended.
bool AccessManager::anyLiveLocked() const {
  return std::any_of(grants_.begin(), grants_.end(), [](const auto& g) { return g.second.isLive(); });
}

bool AccessManager::anyActiveLocked() const {
  return std::any_of(grants_.begin(), grants_.end(),
                     [](const auto& g) { return g.second.phase == Grant::Phase::active; });
}

// True only for a verified email with an earlier guest entry that was allowed and really started;
// an approval that never led to a session does not count.
bool AccessManager::knownBeforeLocked(const AccessRequest& request) const {
  if (!request.emailVerified || request.firstRequest.value_or(false)) return false;
  const std::string email = lowered(request.email);
  for (const auto& entry : record_.allEntries()) {
    const bool allowed = entry.decision == AccessLogEntry::Decision::control ||
                         entry.decision == AccessLogEntry::Decision::view;
    if (!entry.role && entry.started && allowed && lowered(entry.email) == email) return true;
  }
  return false;
}

void AccessManager::appendDecision(const std::string& rid, const PendingAccess& shown, Decision decision, Date t) {
  AccessLogEntry entry;
  entry.at = t;
  entry.email = shown.email;
  entry.deviceName = shown.deviceName;
  entry.kind = shown.kind;
  entry.decision = decision;
  record_.append(rid, std::move(entry), t);
}

void AccessManager::appendDecision(const AccessRequest& request, Decision decision, Date t) {
  AccessLogEntry entry;
  entry.at = t;
  entry.email = request.email;
  entry.deviceName = request.device;
  entry.kind = viewerKind(request.kind);
  entry.decision = decision;
  record_.append(request.rid, std::move(entry), t);
}

void AccessManager::endRecord(const std::string& rid, EndReason reason, Date t) {
  record_.update(rid, [&](AccessLogEntry& entry) {
    // The first end wins. A record that never started can be closed only as notConnected; other
    // reasons leave it unchanged.
    if (entry.ended) return;
    if (!entry.started && reason != EndReason::notConnected) return;
    entry.ended = t;
    entry.endReason = reason;
  });
}

void AccessManager::dropOwnRequest() {
  std::optional<std::string> dropped;
  {
    std::lock_guard guard(lock_);
    if (pending_ && pending_->isOwnDevice()) {
      dropped = pending_->id;
      pending_.reset();
    }
  }
  if (!dropped) return;
  if (onOwnAnswer_) onOwnAnswer_(*dropped, std::nullopt);
  publish();
}

void AccessManager::closeFence() {
  if (fence_) fence_->close();
}

void AccessManager::endGuestSession() {
  // The fence first: the guest's input stops here, whatever the engine is
  // doing when it gets to end the session.
  closeFence();
  if (onEndGuestSession_) onEndGuestSession_();
}

bool AccessManager::admits(std::string_view grant, std::string_view account, const std::optional<std::string>& sid,
                           TicketPermission permission, SessionKind kind, int64_t nowMicros) const {
  const Date now = static_cast<Date>(nowMicros) / 1e6;
  std::lock_guard guard(lock_);
  const auto it = grants_.find(std::string(grant));
  if (it == grants_.end()) return false;
  const Grant& g = it->second;
  if (g.permission != permission || g.kind != kind) return false;
  if (!usableLocked(g, now)) return false;
  // A grant that carries a sid admits only that sid; one without a sid skips this comparison.
  if (g.sid && (!sid || *sid != *g.sid)) return false;
  // An empty account on the grant never matches, not even an empty argument.
  return !g.account.empty() && g.account == account;
}

std::optional<AccessManager::Grant> AccessManager::grant(const std::string& rid) const {
  std::lock_guard guard(lock_);
  const auto it = grants_.find(rid);
  if (it == grants_.end()) return std::nullopt;
  return it->second;
}

bool AccessManager::needsTicking() const {
  std::lock_guard guard(lock_);
  return pending_.has_value() || anyLiveLocked();
}

bool AccessManager::hasLiveGrant() const {
  std::lock_guard guard(lock_);
  return anyLiveLocked();
}

}  // namespace halvern::agent::access
