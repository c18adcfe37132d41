#pragma once

// Holds the power assertions the keep-awake policy asks for and answers
// every change with the power status to publish.
//
// Thread rule: every operation may be called from any thread; one lock
// guards the state. Assertions are created and released through the
// PowerSystem with the lock held (so two updates never interleave), except
// in releaseAll(), which releases after dropping it. The PowerSystem must
// not call back into the manager.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>

#include "HostControl/PowerStatus.hpp"
#include "agent/services/KeepAwakePolicy.hpp"
#include "agent/services/PowerSystem.hpp"
#include "base/Logger.hpp"

namespace halvern::agent::services {

class PowerManager {
 public:
  // `clock`: wall-clock µs since 1970, callable from any thread.
  PowerManager(std::unique_ptr<PowerSystem> system, std::function<uint64_t()> clock,
               std::shared_ptr<base::LogSink> sink = nullptr);
  PowerManager(const PowerManager&) = delete;
  PowerManager& operator=(const PowerManager&) = delete;

  host_control::PowerStatus setPreferences(bool keepAwake, bool keepAwakeOnBattery, bool startAtLogin);
  host_control::PowerStatus setReachable(bool reachable);
  host_control::PowerStatus setViewerConnected(bool connected);
  host_control::PowerStatus noteWake();
  // Re-reads the power source (not the battery).
  host_control::PowerStatus refresh();
  // Re-reads the system settings; blocks as long as that read does.
  host_control::PowerStatus refreshSettings();
  [[nodiscard]] host_control::PowerStatus status() const;
  // Releases every held assertion; the next update takes them again.
  void releaseAll();

 private:
  struct State {
    KeepAwakePolicy policy;
    bool startAtLogin = true;
    SystemPowerSettings settings;
    std::map<PowerAssertion, uint32_t> held;
  };

  template <typename Change>
  host_control::PowerStatus update(uint64_t nowMicros, Change&& change);
  void reconcile(uint64_t nowMicros);  // lock held
  [[nodiscard]] host_control::PowerStatus statusLocked() const;

  base::Logger log_;
  std::unique_ptr<PowerSystem> system_;
  std::function<uint64_t()> clock_;
  mutable std::mutex mutex_;
  State state_;
};

}  // namespace halvern::agent::services
