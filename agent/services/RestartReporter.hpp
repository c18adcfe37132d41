#pragma once

// Tells the server whether the machine can be restarted from afar and from
// when, and reports again by itself when a running cooldown ends.
//
// Thread rule: report() from any thread; its lock is held for the whole
// report, so `send`, `schedule` and the cancel callbacks must not call back
// into the reporter. Lock order: reporter, then restarter.

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "agent/services/RemoteRestarter.hpp"
#include "agent/services/SerialScheduler.hpp"
#include "base/Json.hpp"

namespace halvern::agent::services {

struct RestartInfo {
  bool canRestart = false;
  std::optional<bool> fileVault;       // disk encryption is on; none when unknown
  std::optional<uint64_t> availableAt;  // wall-clock µs the cooldown ends
  bool operator==(const RestartInfo&) const = default;

  // "canRestart" always, "fileVault" when known, "availableAt" as ISO 8601
  // UTC rounded up to the whole second.
  [[nodiscard]] base::Json object() const;
};

// "2026-12-27T12:00:01Z" for any time in (12:00:00, 12:00:01].
[[nodiscard]] std::string isoSecondsCeiling(uint64_t wallMicros);

class RestartReporter : public std::enable_shared_from_this<RestartReporter> {
 public:
  // Runs `action` at wall-clock `at` unless the returned callback cancels it.
  using Schedule = std::function<std::function<void()>(uint64_t at, std::function<void()> action)>;

  RestartReporter(std::shared_ptr<RemoteRestarter> restarter, Schedule schedule,
                  std::function<void(const RestartInfo&)> send, std::function<uint64_t()> wallClock);

  // A schedule over a serial scheduler on the uptime clock: the wall-clock
  // time left is turned into an uptime deadline when scheduled.
  [[nodiscard]] static Schedule scheduleOn(SerialScheduler& queue, std::function<uint64_t()> wallClock,
                                           std::function<uint64_t()> uptimeNanos);

  void setFileVault(std::optional<bool> on);
  void report(uint64_t nowMicros);

 private:
  struct Pending {
    std::optional<uint64_t> at;
    std::function<void()> cancel;
  };
  std::shared_ptr<RemoteRestarter> restarter_;
  Schedule schedule_;
  std::function<void(const RestartInfo&)> send_;
  std::function<uint64_t()> wallClock_;
  std::mutex mutex_;
  std::optional<bool> fileVault_;
  Pending pending_;
};

}  // namespace halvern::agent::services
