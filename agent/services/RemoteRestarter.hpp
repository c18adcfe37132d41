#pragma once

// Decides whether a restart request from afar may restart the machine and
// sends it. Guards, in order: the owner's switch, this user's session on
// the console, 600 s since the last remote restart (kept across the
// restart through `record`), and the owner's consent.
//
// Thread rule: any thread. Each field has its own lock; none is held while
// the consent source, the sender, `record` or the change handler runs, so
// those may call back in. Times are wall-clock µs since 1970.

#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <variant>

#include "HostControl/RemoteRestartStatus.hpp"
#include "agent/services/RestartSender.hpp"
#include "base/Logger.hpp"

namespace halvern::agent::services {

class RemoteRestarter {
 public:
  static constexpr uint64_t kCooldownMicros = 600'000'000;

  enum class Ignored { switchOff, notPermitted, otherSession, tooSoon };
  struct Outcome {
    enum class Kind { ignored, failed, sent };
    Kind kind = Kind::sent;
    Ignored ignored = Ignored::switchOff;  // when ignored
    int32_t status = 0;                    // when failed
    bool operator==(const Outcome&) const = default;
    static Outcome ignoredBecause(Ignored why) { return {Kind::ignored, why, 0}; }
    static Outcome failedWith(int32_t status) { return {Kind::failed, Ignored::switchOff, status}; }
    static Outcome sent() { return {}; }
  };
  struct Availability {
    bool canRestart = false;
    std::optional<uint64_t> availableAt;
    bool operator==(const Availability&) const = default;
  };

  // `consent` and `sender` outlive the restarter.
  RemoteRestarter(bool allowed, AutomationConsentSource& consent, RestartSender& sender, bool consoleUser,
                  std::optional<uint64_t> lastSent, std::shared_ptr<base::LogSink> sink = nullptr);

  void setRecord(std::function<bool(uint64_t)> record);
  void setOnChange(std::function<void(const host_control::RemoteRestartStatus&)> onChange);

  [[nodiscard]] host_control::RemoteRestartStatus status() const;
  [[nodiscard]] Availability availability(uint64_t nowMicros);
  void setConsoleUser(bool consoleUser);
  void setAllowed(bool allowed);
  void askConsent();
  void refresh();
  [[nodiscard]] Outcome handleRequest(uint64_t nowMicros);

 private:
  template <typename Change>
  void updateStatus(Change&& change);
  // nextAllowedAt under the guards lock; a last restart in the future (a
  // clock set back, a tampered file) counts as now.
  uint64_t nextAllowedAtLocked(uint64_t nowMicros);

  base::Logger log_;
  AutomationConsentSource& consentSource_;
  RestartSender& sender_;
  mutable std::mutex stateMutex_;
  host_control::RemoteRestartStatus state_;
  std::mutex changeMutex_;
  std::function<void(const host_control::RemoteRestartStatus&)> changeHandler_;
  std::mutex sendingMutex_;
  bool sending_ = false;
  std::mutex guardsMutex_;
  bool consoleUser_;
  uint64_t nextAllowedAt_;
  std::mutex recorderMutex_;
  std::function<bool(uint64_t)> recorder_;
};

}  // namespace halvern::agent::services
