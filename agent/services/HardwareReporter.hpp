#pragma once

// Keeps the account server supplied with a current hardware report while
// the link is up: at once on link-up, on display and power changes, and
// every 600 s; at least 60 s between sends (20 s when urgent).
//
// Thread rule: the public operations may be called from any thread; they
// only post to the scheduler, where all state lives and the callbacks run.
// The scheduler and the collector outlive the reporter's tasks.
// `watchPowerSources` and `stopWatchingPowerSources` act at once on the
// calling thread; power-source events only post to the scheduler.

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "agent/services/HardwareReport.hpp"
#include "agent/services/PowerSourceEvents.hpp"
#include "agent/services/SerialScheduler.hpp"

namespace halvern::agent::services {

struct HardwarePacer {
  static constexpr uint64_t spacing = 60'000'000;        // µs
  static constexpr uint64_t urgentSpacing = 20'000'000;  // µs
  static constexpr uint64_t refresh = 600'000'000;       // µs

  std::optional<uint64_t> lastSent;  // wall-clock µs
  bool operator==(const HardwarePacer&) const = default;

  [[nodiscard]] uint64_t earliest(uint64_t after, bool urgent) const;
  void didSend(uint64_t at) { lastSent = at; }
  [[nodiscard]] std::optional<uint64_t> nextRefresh() const {
    return lastSent ? std::optional<uint64_t>(*lastSent + refresh) : std::nullopt;
  }
};

// The facts that do not change while the agent runs.
struct HardwareFixed {
  std::string modelName;
  std::string modelIdentifier;
  std::string chip;
  int64_t performanceCores = 0;
  int64_t efficiencyCores = 0;
  std::optional<int64_t> gpuCores;
  int64_t memoryBytes = 0;
  bool operator==(const HardwareFixed&) const = default;
};

// Reads the machine for the report. Synchronous; never fails.
class HardwareCollector {
 public:
  virtual ~HardwareCollector() = default;
  [[nodiscard]] virtual HardwareFixed fixed() = 0;
  [[nodiscard]] virtual std::vector<HardwareReport::Display> displays() = 0;
  [[nodiscard]] virtual HardwareReport collect(const HardwareFixed& fixed, const HardwareReport::PowerReading& power,
                                               uint64_t nowMicros) = 0;
};

class HardwareReporter : public std::enable_shared_from_this<HardwareReporter> {
 public:
  // `now`: wall-clock µs; `uptimeNanos`: the scheduler's clock.
  HardwareReporter(SerialScheduler& queue, HardwareCollector& collector, std::function<void(const base::Json&)> send,
                   std::function<uint64_t()> now, std::function<uint64_t()> uptimeNanos,
                   std::function<HardwareReport::PowerReading()> readPower,
                   std::shared_ptr<PowerSourceEvents> powerEvents = nullptr);

  void linkConnected();
  void linkDisconnected();
  void displaysMayHaveChanged();
  void powerMayHaveChanged();
  // Starts listening for power-source changes; a second call keeps the one
  // subscription, and a call while the system gives none tries again later.
  void watchPowerSources();
  // Stops listening; nothing when not listening. Also done on destruction.
  void stopWatchingPowerSources();

 private:
  void schedule(bool urgent);
  void arm(uint64_t at);
  void cancelTimer();
  void sendNow();

  SerialScheduler& queue_;
  HardwareCollector& collector_;
  std::function<void(const base::Json&)> send_;
  std::function<uint64_t()> now_;
  std::function<uint64_t()> uptime_;
  std::function<HardwareReport::PowerReading()> readPower_;
  std::shared_ptr<PowerSourceEvents> powerEvents_;
  std::mutex powerSourceLock_;
  std::unique_ptr<PowerSourceEvents::Subscription> powerSource_;  // under powerSourceLock_
  std::optional<HardwareFixed> fixed_;
  HardwarePacer pacer_;
  bool connected_ = false;
  std::optional<HardwareReport> lastReport_;
  std::optional<uint64_t> timerAt_;
  uint64_t timerGeneration_ = 0;  // a fired task of an older generation does nothing
};

}  // namespace halvern::agent::services
