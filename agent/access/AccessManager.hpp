#pragma once

#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "HalvernHost/server/GrantRecord.hpp"
#include "HalvernHost/server/SessionKind.hpp"
#include "HalvernHost/server/SessionRole.hpp"
#include "HalvernHost/server/TicketPermission.hpp"
#include "HostControl/AccessAnswer.hpp"
#include "HostControl/AccessState.hpp"
#include "HostControl/GuestInfo.hpp"
#include "agent/access/AccessEvent.hpp"
#include "agent/access/AccessLink.hpp"
#include "agent/access/AccessLogStore.hpp"
#include "agent/access/GuestInputFence.hpp"
#include "base/Logger.hpp"

namespace halvern::agent::access {

using halvern_host::server::SessionKind;
using halvern_host::server::SessionRole;
using halvern_host::server::TicketPermission;

// Decides who other than the owner may use the Mac: the access code, the
// switch for requests, the one request shown to the local user, the blocked
// people, the guest grants and the owner's session record. It has no thread
// or timer: the runtime drives it and calls tick() about once a second
// while needsTicking() is true.
//
// Every operation may be called on any thread. The manager's lock guards
// all its fields; it may be held while taking the access log's lock, never
// the reverse. The link, the log's writes and the callbacks are called only
// after the lock is released, so callbacks may run concurrently and MAY call
// back into the manager. Each operation reads the clock once.
//
// `link` and `record` (and a fence set with setInputFence) outlive the
// manager.
class AccessManager final : public halvern_host::server::GrantRecord {
 public:
  struct Timing {
    double connect = 60;            // s after approval a first session may start
    double resume = 120;            // s a guest may come back after a session ended
    double notConnectedLinger = 3;  // s a never-connected request stays shown
    double maxAnswer = 60;          // s the local user has to answer
  };

  struct Grant {
    enum class Phase { approved, active, resumable, ended };
    std::string rid;
    std::string email;
    SessionKind kind = SessionKind::app;
    TicketPermission permission = TicketPermission::view;
    std::string account;
    std::optional<std::string> sid;
    std::string deviceName;
    std::optional<host_control::DeviceInfo> deviceInfo;
    Date approvedAt = 0;
    Phase phase = Phase::approved;
    bool started = false;
    std::optional<Date> resumeUntil;

    [[nodiscard]] bool isLive() const { return phase != Phase::ended; }
    bool operator==(const Grant&) const = default;
  };

  // What sessionStarting() found: a guest with what to show of it, or the
  // owner.
  struct SessionStart {
    struct Guest {
      host_control::GuestInfo info;
      std::string deviceName;
      std::optional<host_control::DeviceInfo> deviceInfo;
      bool operator==(const Guest&) const = default;
    };
    std::optional<Guest> guest;  // none: the owner
    bool operator==(const SessionStart&) const = default;
  };

  using Clock = std::function<Date()>;
  // A new owner-session record id: "owner-" and an upper-case UUID.
  using UuidSource = std::function<std::string()>;

  AccessManager(AccessLink& link, AccessLogStore& record, bool requestsAllowed, Timing timing, Clock now,
                UuidSource uuid);

  [[nodiscard]] host_control::AccessState state() const;

  // Set before the manager is shared between threads.
  void setOnChange(std::function<void(const host_control::AccessState&)> f) { onChange_ = std::move(f); }
  // A guest session that was running must end now.
  void setOnEndGuestSession(std::function<void()> f) { onEndGuestSession_ = std::move(f); }
  // An own-device request was answered (with the answer) or dropped.
  void setOnOwnAnswer(std::function<void(const std::string&, std::optional<host_control::AccessAnswer>)> f) {
    onOwnAnswer_ = std::move(f);
  }
  // Closed whenever no grant is active, opened when a guest session starts.
  void setInputFence(GuestInputFence* fence) { fence_ = fence; }

  // Requests and answers.
  void handle(const AccessEvent& event);
  void present(const AccessRequest& request, bool canShow, bool busy);
  bool presentOwn(const std::string& id, const std::string& email,
                  const std::optional<host_control::DeviceInfo>& deviceInfo, host_control::ViewerKind kind,
                  bool canShow);
  void withdrawOwn(const std::string& id);
  bool answer(const std::string& id, host_control::AccessAnswer answer);
  void setRequestsAllowed(bool allowed);
  void rotateCode();
  void unblock(const std::string& account);
  bool blockLastGuest();
  bool reportLastGuest(const std::string& reason);
  void reset();

  // Guest and owner sessions.
  [[nodiscard]] std::optional<SessionStart> sessionStarting(const SessionRole& role);
  std::optional<host_control::GuestInfo> viewerStarted(const SessionRole& role);
  void viewerEnded();
  void ownerSessionStarted(const std::optional<std::string>& account, const std::string& email,
                           host_control::ViewerKind kind);
  void ownerSessionEnded();
  bool endGrants(host_control::AccessLogEntry::EndReason reason);
  void screenBecameUnavailable();
  void tick();
  [[nodiscard]] bool needsTicking() const;
  [[nodiscard]] bool hasLiveGrant() const;

  // The ticket verifier's check; changes nothing. `nowMicros`: µs since 1970.
  [[nodiscard]] bool admits(std::string_view grant, std::string_view account, const std::optional<std::string>& sid,
                            TicketPermission permission, SessionKind kind, int64_t nowMicros) const override;

  // For tests: a copy of one grant.
  [[nodiscard]] std::optional<Grant> grant(const std::string& rid) const;

 private:
  using EndReason = host_control::AccessLogEntry::EndReason;
  using Decision = host_control::AccessLogEntry::Decision;
  struct EndedGrant {
    std::string rid;
    bool wasActive = false;
  };

  [[nodiscard]] host_control::AccessState stateLocked() const;
  void publish();
  [[nodiscard]] bool usableLocked(const Grant& grant, Date t) const;
  [[nodiscard]] bool anyLiveLocked() const;
  [[nodiscard]] bool anyActiveLocked() const;
  [[nodiscard]] bool knownBeforeLocked(const AccessRequest& request) const;
  void appendDecision(const std::string& rid, const host_control::PendingAccess& shown, Decision decision, Date t);
  void appendDecision(const AccessRequest& request, Decision decision, Date t);
  void endRecord(const std::string& rid, EndReason reason, Date t);
  void dropOwnRequest();
  // Stops a guest's input at once and has the engine end its session.
  void endGuestSession();
  void closeFence();
  void cancel(const std::string& rid, AccessCancelReason reason);

  base::Logger log_{"access"};
  AccessLink& link_;
  AccessLogStore& record_;
  const Timing timing_;
  const Clock now_;
  const UuidSource uuid_;
  mutable std::mutex lock_;

  std::optional<std::string> code_;
  bool requestsAllowed_;
  std::optional<host_control::PendingAccess> pending_;
  std::string pendingAccount_;
  std::optional<std::string> pendingSid_;
  std::optional<std::string> lastGuestAccount_;
  std::optional<std::string> lastGuestRid_;
  bool lastGuestReported_ = false;
  std::optional<Date> lingerUntil_;
  std::vector<host_control::BlockedPerson> blocked_;
  std::map<std::string, Grant> grants_;
  std::vector<std::string> withdrawn_;  // oldest first, at most kMaxWithdrawn
  std::optional<std::string> ownerSession_;

  std::function<void(const host_control::AccessState&)> onChange_;
  std::function<void()> onEndGuestSession_;
  std::function<void(const std::string&, std::optional<host_control::AccessAnswer>)> onOwnAnswer_;
  GuestInputFence* fence_ = nullptr;  // not owned

  static constexpr size_t kMaxWithdrawn = 16;
  static constexpr size_t kRecentEntries = 10;
};

}  // namespace halvern::agent::access
