#pragma once

// The system's power messages from logind: the PrepareForSleep signal
// (true before sleep, false after wake), answered through a "sleep" delay
// inhibitor. The inhibitor is held while awake; on PrepareForSleep(true) the
// handler runs, and 0.5 s after it returned the inhibitor is closed, which
// lets the sleep go on. After the wake the handler hears didWake and a new
// inhibitor is taken. Sleep is never vetoed: logind bounds the delay too.
//
// Thread rule: the handler runs on this object's own bus thread and must
// not destroy the object. stop() joins that thread; every bus call gives up
// after linux_bus::kCallTimeoutMicros.

#include <atomic>
#include <chrono>
#include <mutex>
#include <optional>
#include <thread>

#include "agent/services/SleepWakeEvent.hpp"
#include "agent/services/linux/BusHandles.hpp"

namespace halvern::agent::services {

class LogindSystemPower final : public SystemPowerSource {
 public:
  struct Config {
    std::chrono::microseconds answerDelay{500'000};
  };

  // Registers at once; registered() tells whether that worked.
  explicit LogindSystemPower(SleepWakeHandler handler) : LogindSystemPower(std::move(handler), Config{}) {}
  LogindSystemPower(SleepWakeHandler handler, Config config);
  ~LogindSystemPower() override;

  void stop() override;
  [[nodiscard]] bool registered() const { return registered_; }
  // Whether the delay inhibitor is held now.
  [[nodiscard]] bool holdsDelay() const;

 private:
  static int onSignal(sd_bus_message* message, void* user, sd_bus_error* error) noexcept;
  void handle(bool sleeping);
  void takeDelay();
  void closeDelay();
  void run(std::stop_token stop);

  SleepWakeHandler handler_;
  Config config_;
  linux_bus::Bus bus_;  // used only on the bus thread once it runs
  linux_bus::Slot match_;
  bool registered_ = false;
  mutable std::mutex mutex_;
  int delayFd_ = -1;
  std::optional<std::chrono::steady_clock::time_point> releaseAt_;  // bus thread only
  std::jthread thread_;
};

}  // namespace halvern::agent::services
