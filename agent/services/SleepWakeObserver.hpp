#pragma once

// One stream of sleep and wake events from the desktop's notifications and,
// when asked, the system's power messages. A wake less than 5 s after the
// last delivered one is dropped, so a wake both sources report arrives once.
//
// Thread rule: events arrive on the posting threads; the handler runs on
// them and must be safe on either. start() and stop() are called by one
// owner, never at the same time. The handler may not call start()/stop().

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "agent/services/SleepWakeEvent.hpp"

namespace halvern::agent::services {

class SleepWakeObserver {
 public:
  using Event = SleepWakeEvent;
  static constexpr uint64_t kDebounceMicros = 5'000'000;

  // `center` outlives the observer. `systemPower` is used when `usesSystemPower`
  // is true. `clock`: wall-clock µs, any thread.
  SleepWakeObserver(SleepNotificationCenter& center, bool usesSystemPower, SystemPowerFactory systemPower,
                    std::function<uint64_t()> clock, SleepWakeHandler handler);
  SleepWakeObserver(const SleepWakeObserver&) = delete;
  SleepWakeObserver& operator=(const SleepWakeObserver&) = delete;
  ~SleepWakeObserver();

  void start();  // again while started: nothing
  void stop();   // can be started again
  [[nodiscard]] bool started() const { return !tokens_.empty(); }
  [[nodiscard]] bool hasSystemPower() const { return power_ != nullptr; }

 private:
  struct Shared;  // what the callbacks hold weakly
  SleepNotificationCenter& center_;
  bool usesSystemPower_;
  SystemPowerFactory systemPower_;
  std::shared_ptr<Shared> shared_;
  std::vector<uint64_t> tokens_;
  std::unique_ptr<SystemPowerSource> power_;
};

}  // namespace halvern::agent::services
