#pragma once

#include <cstdint>
#include <functional>
#include <memory>

namespace halvern::agent::services {

enum class SleepWakeEvent { willSleep, didWake };
using SleepWakeHandler = std::function<void(SleepWakeEvent)>;

// The desktop's will-sleep and did-wake notifications. Callbacks run on the
// thread that posts; they may call observe() and remove() again.
class SleepNotificationCenter {
 public:
  virtual ~SleepNotificationCenter() = default;
  // A registration for one kind of notification; the token for remove().
  [[nodiscard]] virtual uint64_t observe(SleepWakeEvent kind, std::function<void()> callback) = 0;
  virtual void remove(uint64_t token) = 0;
};

// The system's own power messages, registered while the object lives (or
// until stop()). It calls its handler for will-sleep and has-woken, from a
// thread of its own, and answers the system's sleep question itself.
class SystemPowerSource {
 public:
  virtual ~SystemPowerSource() = default;
  virtual void stop() = 0;  // a second call does nothing
};
using SystemPowerFactory = std::function<std::unique_ptr<SystemPowerSource>(SleepWakeHandler)>;

}  // namespace halvern::agent::services
