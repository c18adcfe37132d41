// Requests from other people and the owner's devices, and their answers.
#include <algorithm>

#include "agent/access/AccessManager.hpp"

namespace halvern::agent::access {

using host_control::AccessAnswer;
using host_control::AccessLogEntry;
using host_control::BlockedPerson;
using host_control::DeviceInfo;
using host_control::PendingAccess;
using host_control::ViewerKind;

namespace {

// Joins several lambdas into one visitor, so std::visit picks the handler by the type the event
// holds.
template <class... F>
struct Overloaded : F... {
  using F::operator()...;
};
template <class... F>
Overloaded(F...) -> Overloaded<F...>;

// Copies the pairs into a JSON object because the loose parser takes JSON. A request without
// device info gives none, not an empty record.
std::optional<DeviceInfo> deviceInfoOf(const AccessRequest& request) {
  if (!request.deviceInfo) return std::nullopt;
  base::Json map = base::Json::object();
  for (const auto& [key, value] : *request.deviceInfo) map[key] = value;
  return DeviceInfo::fromLooseJson(&map);
}

}  // namespace

// A request arriving here is presented with canShow false, so it can be ignored, denied or
// answered as unavailable, but not shown. Showing one takes a direct call of present().
void AccessManager::handle(const AccessEvent& event) {
  std::visit(Overloaded{
                 [&](const AccessEvent::Code& c) {
                   {
                     std::lock_guard guard(lock_);
                     code_ = c.code;
                   }
                   publish();
                 },
                 [&](const AccessEvent::BlockList& b) {
                   {
                     std::lock_guard guard(lock_);
                     // Each list replaces the former one whole, so an account missing from the new
                     // list is no longer held as blocked.
                     blocked_.clear();
                     for (const auto& a : b.accounts) blocked_.push_back(BlockedPerson{a.account, a.email, dateOfMicros(a.sinceMicros)});
                   }
                   publish();
                 },
                 [&](const AccessEvent::Request& r) { present(r.request, false, false); },
                 [&](const AccessEvent::Cancel& c) { cancel(c.rid, c.reason); },
                 [&](const AccessEvent::Error& e) { log_.info("server refused an access message: {}", e.code); },
             },
             event.body);
}

// Handles three cases: a guest request still waiting is taken down, a live grant is ended, and any
// other id is remembered in withdrawn_. The last covers a cancel that overtakes its request:
// present() then finds the id and ignores the request.
void AccessManager::cancel(const std::string& rid, AccessCancelReason reason) {
  const Date t = now_();
  std::optional<PendingAccess> removed;
  bool endedGrant = false, wasActive = false;
  {
    std::lock_guard guard(lock_);
    const auto grant = grants_.find(rid);
    if (pending_ && pending_->id == rid && pending_->phase == PendingAccess::Phase::waiting &&
        !pending_->isOwnDevice()) {
      removed = std::move(pending_);
      // Moving from an optional leaves it engaged, so without the reset a hollow request would
      // still count as pending.
      pending_.reset();
    } else if (grant != grants_.end() && grant->second.isLive()) {
      // Read before the phase is overwritten; it decides below whether there is a running session
      // to end.
      wasActive = grant->second.phase == Grant::Phase::active;
      grant->second.phase = Grant::Phase::ended;
      grant->second.resumeUntil.reset();
      if (pending_ && pending_->id == rid) pending_.reset();
      endedGrant = true;
    } else {
      withdrawn_.push_back(rid);
      // The list is bounded: with 16 ids held, a 17th pushes out the oldest.
      if (withdrawn_.size() > kMaxWithdrawn) withdrawn_.erase(withdrawn_.begin());
    }
  }
  publish();
  if (removed) {
    // Any reason other than canceled is logged as expired.
    appendDecision(rid, *removed, reason == AccessCancelReason::canceled ? Decision::canceled : Decision::expired, t);
  } else if (endedGrant) {
    endRecord(rid, EndReason::guest, t);
    if (wasActive) endGuestSession();
  }
}

// Sorts a request into one outcome under lock_, then acts on it after the release. An ignored
// request gets no reply and no log entry; the two refusals get both.
void AccessManager::present(const AccessRequest& request, bool canShow, bool busy) {
  const Date t = now_();
  // The earlier limit wins. With t at 1000 and maxAnswer at 60, a server expiry of 1090 gives
  // 1060, and one of 1030 stays 1030.
  const Date deadline = std::min(dateOfMicros(request.expiresMicros), t + timing_.maxAnswer);
  enum class Outcome { ignore, autoDeny, unavailable, shown } outcome;
  {
    std::lock_guard guard(lock_);
    const auto withdrawn = std::find(withdrawn_.begin(), withdrawn_.end(), request.rid);
    if (withdrawn != withdrawn_.end()) {
      // A remembered cancel is used up by the one request it stops.
      withdrawn_.erase(withdrawn);
      outcome = Outcome::ignore;
    } else if (!(deadline > t) || grants_.contains(request.rid) || (pending_ && pending_->id == request.rid)) {
      // Repeats must be caught before the checks below: a second delivery of the request on screen
      // would otherwise find pending_ set and be answered as unavailable.
      outcome = Outcome::ignore;
    } else if (!requestsAllowed_) {
      outcome = Outcome::autoDeny;
    } else if (!request.account || pending_ || anyLiveLocked() || !canShow || busy) {
      // One guest at a time: a request on screen or a live grant, even one whose guest may still
      // resume, turns away the next.
      outcome = Outcome::unavailable;
    } else {
      PendingAccess p;
      p.id = request.rid;
      p.email = request.email;
      p.emailVerified = request.emailVerified;
      p.deviceName = request.device;
      p.deviceInfo = deviceInfoOf(request);
      p.kind = request.kind == SessionKind::browser ? ViewerKind::browser : ViewerKind::app;
      p.expiresAt = deadline;
      p.phase = PendingAccess::Phase::waiting;
      p.knownBefore = knownBeforeLocked(request);
      p.emailIntl = request.emailIntl;
      if (request.accountCreatedMicros) p.accountCreated = dateOfMicros(*request.accountCreatedMicros);
      pending_ = std::move(p);
      // Account and sid are kept beside the pending request until answer() copies them into the
      // grant.
      pendingAccount_ = *request.account;
      pendingSid_ = request.sid;
      // A linger time left by an earlier request must not apply to this one.
      lingerUntil_.reset();
      outcome = Outcome::shown;
    }
  }
  switch (outcome) {
    case Outcome::ignore: return;
    case Outcome::autoDeny:
      link_.sendAccessDecision(request.rid, AccessDecision::deny, false, true);
      appendDecision(request, Decision::deny, t);
      break;
    case Outcome::unavailable:
      link_.sendAccessDecision(request.rid, AccessDecision::unavailable, false, false);
      appendDecision(request, Decision::unavailable, t);
      break;
    case Outcome::shown: log_.info("access request shown"); break;
  }
  publish();
}

// Refuses only when nothing can be shown or another request is pending. Unlike present(), it
// checks neither requestsAllowed_ nor live grants, and it stores no account or sid, since an
// own-device answer creates no grant.
bool AccessManager::presentOwn(const std::string& id, const std::string& email,
                               const std::optional<DeviceInfo>& deviceInfo, ViewerKind kind, bool canShow) {
  const Date t = now_();
  {
    std::lock_guard guard(lock_);
    if (!canShow || pending_) return false;
    PendingAccess p;
    p.id = id;
    p.email = email;
    p.emailVerified = true;
    p.deviceInfo = deviceInfo;
    p.kind = kind;
    p.expiresAt = t + timing_.maxAnswer;
    p.phase = PendingAccess::Phase::waiting;
    p.knownBefore = true;
    p.ownDevice = true;
    pending_ = std::move(p);
    lingerUntil_.reset();
  }
  log_.info("own device request shown");
  publish();
  return true;
}

// The id must match, so a late withdrawal cannot remove a newer request. onOwnAnswer_ is not
// called here.
void AccessManager::withdrawOwn(const std::string& id) {
  {
    std::lock_guard guard(lock_);
    if (!pending_ || !pending_->isOwnDevice() || pending_->id != id) return;
    pending_.reset();
  }
  publish();
}

// Returns false for an answer that no longer fits: another id, a request already answered, or a
// passed deadline. The deadline itself is too late: with expiresAt at 1060, an answer at 1060 is
// refused.
bool AccessManager::answer(const std::string& id, AccessAnswer answer) {
  const Date t = now_();
  PendingAccess taken;
  {
    std::lock_guard guard(lock_);
    if (!pending_ || pending_->id != id || pending_->phase != PendingAccess::Phase::waiting ||
        !(t < pending_->expiresAt)) {
      return false;
    }
    // Copied, not moved, because an allowed guest request stays on screen while the guest
    // connects.
    taken = *pending_;
    if (taken.isOwnDevice()) pending_.reset();
  }
  if (taken.isOwnDevice()) {
    // Blocking makes no sense for the owner's own device, so that answer is passed on as a plain
    // deny.
    if (onOwnAnswer_) onOwnAnswer_(id, answer == AccessAnswer::denyAndBlock ? AccessAnswer::deny : answer);
    publish();
    return true;
  }
  const bool allow = answer == AccessAnswer::allowControl || answer == AccessAnswer::allowView;
  {
    std::lock_guard guard(lock_);
    if (allow) {
      Grant g;
      g.rid = id;
      g.email = taken.email;
      g.deviceName = taken.deviceName;
      g.deviceInfo = taken.deviceInfo;
      g.kind = taken.kind == ViewerKind::browser ? SessionKind::browser : SessionKind::app;
      g.permission = answer == AccessAnswer::allowControl ? TicketPermission::control : TicketPermission::view;
      g.account = pendingAccount_;
      g.sid = pendingSid_;
      g.approvedAt = t;
      // The grant is stored before the server hears the decision, so admits() can already find it
      // when the guest's ticket arrives.
      grants_[id] = std::move(g);
      if (pending_ && pending_->id == id) {
        pending_->phase = PendingAccess::Phase::connecting;
        // The shown deadline now covers connecting and matches the limit in usableLocked():
        // approved at 1000 with connect at 60 gives 1060.
        pending_->expiresAt = t + timing_.connect;
      }
    } else if (pending_ && pending_->id == id) {
      pending_.reset();
    }
  }
  publish();
  if (allow) {
    const bool control = answer == AccessAnswer::allowControl;
    link_.sendAccessDecision(id, control ? AccessDecision::control : AccessDecision::view, false, false);
    appendDecision(id, taken, control ? Decision::control : Decision::view, t);
  } else {
    const bool block = answer == AccessAnswer::denyAndBlock;
    link_.sendAccessDecision(id, AccessDecision::deny, block, false);
    appendDecision(id, taken, block ? Decision::blocked : Decision::deny, t);
  }
  // Published again because the state includes recent log entries, and the decision was appended
  // after the first publish.
  publish();
  return true;
}

// Switching off denies a waiting guest request and ends guest grants, but leaves an own-device
// request alone. Switching on changes only the flag.
void AccessManager::setRequestsAllowed(bool allowed) {
  const Date t = now_();
  std::optional<PendingAccess> taken;
  {
    std::lock_guard guard(lock_);
    requestsAllowed_ = allowed;
    if (!allowed && pending_ && !pending_->isOwnDevice() && pending_->phase == PendingAccess::Phase::waiting) {
      taken = std::move(pending_);
      pending_.reset();
    }
  }
  if (taken) {
    link_.sendAccessDecision(taken->id, AccessDecision::deny, false, true);
    appendDecision(taken->id, *taken, Decision::deny, t);
  }
  // A guest whose grant is paused here must not keep its session.
  if (!allowed && endGrants(EndReason::paused)) endGuestSession();
  publish();
}

// Leaves code_ as it is; handle() replaces it when a code event arrives.
void AccessManager::rotateCode() { link_.rotateAccessCode(); }

// Asks the server only about a listed account and does not edit blocked_, which changes when the
// next block list arrives.
void AccessManager::unblock(const std::string& account) {
  bool listed = false;
  {
    std::lock_guard guard(lock_);
    listed = std::any_of(blocked_.begin(), blocked_.end(), [&](const BlockedPerson& p) { return p.account == account; });
  }
  if (listed) link_.unblock(account);
}

bool AccessManager::blockLastGuest() {
  std::optional<std::string> account;
  {
    std::lock_guard guard(lock_);
    account = lastGuestAccount_;
  }
  if (!account) return false;
  // Called with lock_ free. The grants end before the block is sent, so the guest cannot resume in
  // between.
  const bool endedActive = endGrants(EndReason::mac);
  link_.block(*account);
  if (endedActive) endGuestSession();
  return true;
}

bool AccessManager::reportLastGuest(const std::string& reason) {
  std::string rid;
  {
    std::lock_guard guard(lock_);
    if (!lastGuestRid_ || lastGuestReported_) return false;
    // Set under the same lock as the check, so two calls at once send one report.
    lastGuestReported_ = true;
    rid = *lastGuestRid_;
  }
  link_.report(rid, reason);
  log_.info("guest reported");
  return true;
}

void AccessManager::reset() {
  // Must come before pending_ is cleared below, or the receiver of onOwnAnswer_ would not hear
  // that its request was dropped. The block list and requestsAllowed_ survive a reset.
  dropOwnRequest();
  // Going offline or stopping ends a running guest session too.
  if (endGrants(EndReason::paused)) endGuestSession();
  {
    std::lock_guard guard(lock_);
    pending_.reset();
    code_.reset();
  }
  publish();
}

}  // namespace halvern::agent::access
