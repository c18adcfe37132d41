/*
 * Turns link, display and power events into paced sends of the hardware report. Each event is
 * posted to the queue, where schedule() asks the pacer for the earliest permitted time and then
 * either sends at once or arms a timer. sendNow() keeps the report it sent as the baseline for
 * later change checks and arms the periodic refresh, so the cycle runs on until the link drops.
 */
#include "agent/services/HardwareReporter.hpp"

#include <algorithm>

namespace halvern::agent::services {

// With a last send at 100 s and a request at 110 s, this gives 120 s when urgent and 160 s
// otherwise.
uint64_t HardwarePacer::earliest(uint64_t after, bool urgent) const {
  if (!lastSent) return after;
  return std::max(after, *lastSent + (urgent ? urgentSpacing : spacing));
}

HardwareReporter::HardwareReporter(SerialScheduler& queue, HardwareCollector& collector,
                                   std::function<void(const base::Json&)> send, std::function<uint64_t()> now,
                                   std::function<uint64_t()> uptimeNanos,
                                   std::function<HardwareReport::PowerReading()> readPower,
                                   std::shared_ptr<PowerSourceEvents> powerEvents)
    : queue_(queue),
      collector_(collector),
      send_(std::move(send)),
      now_(std::move(now)),
      uptime_(std::move(uptimeNanos)),
      readPower_(std::move(readPower)),
      powerEvents_(std::move(powerEvents)) {}

void HardwareReporter::watchPowerSources() {
  const std::scoped_lock lock(powerSourceLock_);
  if (powerSource_ || !powerEvents_) return;
  powerSource_ = powerEvents_->subscribe([weak = weak_from_this()] {
    if (auto self = weak.lock()) self->powerMayHaveChanged();
  });
}

void HardwareReporter::stopWatchingPowerSources() {
  // Declared outside the locked block so that the subscription is destroyed after powerSourceLock_
  // is released.
  std::unique_ptr<PowerSourceEvents::Subscription> ending;
  {
    const std::scoped_lock lock(powerSourceLock_);
    ending = std::move(powerSource_);
  }
}

void HardwareReporter::linkConnected() {
  queue_.post([self = shared_from_this()] {
    self->connected_ = true;
    self->schedule(false);
  });
}

void HardwareReporter::linkDisconnected() {
  queue_.post([self = shared_from_this()] {
    self->connected_ = false;
    self->cancelTimer();
  });
}

void HardwareReporter::displaysMayHaveChanged() {
  queue_.post([self = shared_from_this()] {
    if (!self->connected_ || !self->lastReport_) return;
    if (self->collector_.displays() != self->lastReport_->displays) self->schedule(false);
  });
}

void HardwareReporter::powerMayHaveChanged() {
  queue_.post([self = shared_from_this()] {
    if (!self->connected_ || !self->lastReport_) return;
    const HardwareReport::PowerReading before{self->lastReport_->battery, self->lastReport_->power};
    switch (HardwareReport::powerChange(before, self->readPower_())) {
      case HardwareReport::PowerChange::none: return;
      case HardwareReport::PowerChange::level: self->schedule(false); return;
      case HardwareReport::PowerChange::state: self->schedule(true); return;
    }
  });
}

void HardwareReporter::schedule(bool urgent) {
  const uint64_t now = now_();
  const uint64_t due = pacer_.earliest(now, urgent);
  if (due <= now) {
    sendNow();
  } else {
    arm(due);
  }
}

void HardwareReporter::arm(uint64_t at) {
  // After a send at 100 s the refresh waits at 700 s; an urgent change due at 120 s replaces it,
  // and a later plan for 160 s then changes nothing.
  if (timerAt_ && *timerAt_ <= at) return;  // an earlier plan wins
  cancelTimer();
  const uint64_t now = now_();
  const uint64_t waitNanos = at > now ? (at - now) * 1000 : 0;
  // Read after cancelTimer() has raised it, so this task stays valid only until the next cancel.
  const uint64_t generation = timerGeneration_;
  std::weak_ptr<HardwareReporter> weak = weak_from_this();
  timerAt_ = at;
  // The wait is worked out in wall-clock µs, then added in ns to the scheduler's own clock.
  queue_.postAt(uptime_() + waitNanos, [weak, generation] {
    auto self = weak.lock();
    if (!self || self->timerGeneration_ != generation) return;
    self->cancelTimer();
    self->sendNow();
  });
}

void HardwareReporter::cancelTimer() {
  ++timerGeneration_;
  timerAt_.reset();
}

void HardwareReporter::sendNow() {
  if (!connected_) return;
  if (!fixed_) fixed_ = collector_.fixed();
  const uint64_t now = now_();
  const auto power = readPower_();
  auto report = collector_.collect(*fixed_, power, now);
  send_(report.object());
  lastReport_ = std::move(report);
  pacer_.didSend(now);
  // Any pending earlier timer must go first, or arm() would keep it instead of the refresh.
  cancelTimer();
  arm(*pacer_.nextRefresh());
}

}  // namespace halvern::agent::services
