/*
 * Feeds desktop notifications and system power messages into one handler through a shared block
 * holding the clock, handler and last wake. The callbacks reach that block weakly, so one arriving
 * after the observer is gone does nothing. Wakes are debounced; sleeps are passed on each time,
 * even if both sources report the same one.
 */
#include "agent/services/SleepWakeObserver.hpp"

#include <utility>

namespace halvern::agent::services {

struct SleepWakeObserver::Shared {
  std::function<uint64_t()> clock;
  SleepWakeHandler handler;
  std::mutex mutex;
  std::optional<uint64_t> lastWake;

  void deliver(Event event) {
    const uint64_t now = clock();
    {
      std::lock_guard lock(mutex);
      if (event == Event::didWake) {
        // A clock set back before the last wake counts as inside the window.
        if (lastWake && (now < *lastWake || now - *lastWake < kDebounceMicros)) return;
        // A dropped wake does not move this time: wakes at 0, 3 and 6 s deliver the first and the
        // third.
        lastWake = now;
      } else {
        // Forgetting the wake lets a short sleep end properly: wake at 0 s, sleep at 2 s, and the
        // wake at 3 s is delivered.
        lastWake.reset();
      }
    }
    // Called outside the lock, so a slow handler does not block an event from the other source.
    handler(event);
  }
};

SleepWakeObserver::SleepWakeObserver(SleepNotificationCenter& center, bool usesSystemPower,
                                     SystemPowerFactory systemPower, std::function<uint64_t()> clock,
                                     SleepWakeHandler handler)
    : center_(center),
      usesSystemPower_(usesSystemPower),
      systemPower_(std::move(systemPower)),
      shared_(std::make_shared<Shared>()) {
  shared_->clock = std::move(clock);
  shared_->handler = std::move(handler);
}

// The center's registrations stay when the owner forgot stop(); their
// callbacks then find nothing and do nothing.
SleepWakeObserver::~SleepWakeObserver() {
  if (power_) power_->stop();
}

void SleepWakeObserver::start() {
  // The tokens double as the started mark, which is why stop() must clear them.
  if (!tokens_.empty()) return;
  std::weak_ptr<Shared> weak = shared_;
  for (auto kind : {Event::willSleep, Event::didWake}) {
    tokens_.push_back(center_.observe(kind, [weak, kind] {
      if (auto shared = weak.lock()) shared->deliver(kind);
    }));
  }
  if (usesSystemPower_ && systemPower_) {
    power_ = systemPower_([weak](Event event) {
      if (auto shared = weak.lock()) shared->deliver(event);
    });
  }
}

void SleepWakeObserver::stop() {
  for (auto token : tokens_) center_.remove(token);
  tokens_.clear();
  if (power_) {
    power_->stop();
    power_.reset();
  }
}

}  // namespace halvern::agent::services
