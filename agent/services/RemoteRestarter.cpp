/*
 * Guards remote restarts and publishes the status others watch. Switch and consent changes go
 * through one status update that calls the change handler when a value differs; the console flag
 * and the cooldown's end sit apart under the guards lock. A request passes the switch, console and
 * cooldown checks, re-reads consent, claims the single sending slot, has its time recorded, starts
 * the cooldown and then calls the sender.
 */
#include "agent/services/RemoteRestarter.hpp"

#include "HostControl/detail/RawValue.hpp"

namespace halvern::agent::services {

using host_control::AutomationConsent;

// Without a last restart the cooldown ends 600 s after 1970, so a clock set to the present finds
// it long over.
RemoteRestarter::RemoteRestarter(bool allowed, AutomationConsentSource& consent, RestartSender& sender,
                                 bool consoleUser, std::optional<uint64_t> lastSent,
                                 std::shared_ptr<base::LogSink> sink)
    : log_("restart", std::move(sink)),
      consentSource_(consent),
      sender_(sender),
      state_{allowed, AutomationConsent::unknown, std::nullopt},
      consoleUser_(consoleUser),
      nextAllowedAt_(lastSent.value_or(0) + kCooldownMicros) {}

void RemoteRestarter::setRecord(std::function<bool(uint64_t)> record) {
  std::lock_guard lock(recorderMutex_);
  recorder_ = std::move(record);
}

void RemoteRestarter::setOnChange(std::function<void(const host_control::RemoteRestartStatus&)> onChange) {
  std::lock_guard lock(changeMutex_);
  changeHandler_ = std::move(onChange);
}

host_control::RemoteRestartStatus RemoteRestarter::status() const {
  std::lock_guard lock(stateMutex_);
  return state_;
}

// `change` runs under the state lock, so it must not call status() or anything else that takes
// that lock. The handler is copied and gets a copy of the state after both locks are released, so
// it may read the status or replace itself.
template <typename Change>
void RemoteRestarter::updateStatus(Change&& change) {
  host_control::RemoteRestartStatus after;
  bool changed = false;
  {
    std::lock_guard lock(stateMutex_);
    const auto before = state_;
    change(state_);
    after = state_;
    changed = after != before;
  }
  if (!changed) return;
  std::function<void(const host_control::RemoteRestartStatus&)> handler;
  {
    std::lock_guard lock(changeMutex_);
    handler = changeHandler_;
  }
  if (handler) handler(after);
}

// The caller holds the guards lock. The lowered end is stored, not just returned: with an end at
// 5000 s and now at 1000 s it becomes 1600 s, and later calls count from there.
uint64_t RemoteRestarter::nextAllowedAtLocked(uint64_t nowMicros) {
  if (nextAllowedAt_ > nowMicros + kCooldownMicros) nextAllowedAt_ = nowMicros + kCooldownMicros;
  return nextAllowedAt_;
}

RemoteRestarter::Availability RemoteRestarter::availability(uint64_t nowMicros) {
  const auto s = status();
  bool console = false;
  uint64_t next = 0;
  {
    std::lock_guard lock(guardsMutex_);
    console = consoleUser_;
    next = nextAllowedAtLocked(nowMicros);
  }
  // Blocked by anything but the cooldown, the answer carries no time, since waiting alone would
  // not lift the block.
  if (!s.allowed || s.consent != AutomationConsent::granted || !console) return {};
  if (nowMicros >= next) return {true, std::nullopt};
  return {false, next};
}

void RemoteRestarter::setConsoleUser(bool consoleUser) {
  std::lock_guard lock(guardsMutex_);
  consoleUser_ = consoleUser;
}

void RemoteRestarter::setAllowed(bool allowed) {
  updateStatus([&](host_control::RemoteRestartStatus& s) {
    s.allowed = allowed;
    // Only the unanswered mark is dropped; the last consent read stays in the state.
    if (!allowed) s.unanswered.reset();
  });
}

void RemoteRestarter::askConsent() {
  if (!status().allowed) return;
  const auto c = consentSource_.consent(true);
  log_.notice("asked macOS for the restart permission: {}", host_control::rawValue(c));
  updateStatus([&](host_control::RemoteRestartStatus& s) {
    s.consent = c;
    // Still no decision after asking means the question went unanswered, and the status keeps that
    // until a later check settles it.
    if (c == AutomationConsent::notAsked || c == AutomationConsent::unknown) {
      s.unanswered = true;
    } else {
      s.unanswered.reset();
    }
  });
}

void RemoteRestarter::refresh() {
  if (!status().allowed) return;
  const auto c = consentSource_.consent(false);
  updateStatus([&](host_control::RemoteRestartStatus& s) {
    s.consent = c;
    // A check that does not ask clears the mark on a definite answer; any other result leaves an
    // earlier mark standing.
    if (c == AutomationConsent::granted || c == AutomationConsent::denied) s.unanswered.reset();
  });
}

RemoteRestarter::Outcome RemoteRestarter::handleRequest(uint64_t nowMicros) {
  if (!status().allowed) {
    log_.info("restart request ignored: the switch is off");
    return Outcome::ignoredBecause(Ignored::switchOff);
  }
  bool console = false;
  uint64_t next = 0;
  {
    std::lock_guard lock(guardsMutex_);
    console = consoleUser_;
    next = nextAllowedAtLocked(nowMicros);
  }
  if (!console) {
    log_.info("restart request ignored: another user session is on the screen");
    return Outcome::ignoredBecause(Ignored::otherSession);
  }
  if (nowMicros < next) {
    log_.info("restart request ignored: too soon after the last remote restart");
    return Outcome::ignoredBecause(Ignored::tooSoon);
  }
  // Consent may have changed since it was last read, so it is read again before deciding. The
  // switch is tested once more too, because it can be turned off while the source is being called.
  refresh();
  const auto s = status();
  if (!s.allowed || s.consent != AutomationConsent::granted) {
    log_.info("restart request ignored: macOS does not allow it ({})", host_control::rawValue(s.consent));
    return Outcome::ignoredBecause(Ignored::notPermitted);
  }
  {
    // The claim must be given back on each path below, or later requests would be turned away
    // here.
    std::lock_guard lock(sendingMutex_);
    if (sending_) return Outcome::ignoredBecause(Ignored::notPermitted);
    sending_ = true;
  }
  auto doneSending = [this] {
    std::lock_guard lock(sendingMutex_);
    sending_ = false;
  };
  std::function<bool(uint64_t)> record;
  {
    std::lock_guard lock(recorderMutex_);
    record = recorder_;
  }
  // Recorded before sending, because the restart can end this process before anything after it
  // runs. A failed record returns before the cooldown is set, so the next request is not held up
  // by this one.
  if (record && !record(nowMicros)) {
    log_.error("restart request not sent: its time could not be kept");
    doneSending();
    return Outcome::failedWith(-36);
  }
  {
    // Set before the send and kept if the send fails, so a failed attempt also starts the 600 s.
    std::lock_guard lock(guardsMutex_);
    nextAllowedAt_ = nowMicros + kCooldownMicros;
  }
  const int32_t result = sender_.sendRestart();
  if (result != 0) {
    log_.error("restart request not delivered: {}", result);
    doneSending();
    return Outcome::failedWith(result);
  }
  log_.info("restart requested from macOS");
  doneSending();
  return Outcome::sent();
}

}  // namespace halvern::agent::services
