/*
 * Keeps the policy's inputs and the assertions held for them, and brings the two into line after
 * each change. The setters and refreshers share one path: under the lock it changes the state,
 * releases what the policy no longer wants, creates what is lacking and builds the status to
 * return. The policy is evaluated only on that path, so an effect of passing time shows at the
 * next update and not before.
 */
#include "agent/services/PowerManager.hpp"

#include <utility>
#include <vector>

namespace halvern::agent::services {

PowerManager::PowerManager(std::unique_ptr<PowerSystem> system, std::function<uint64_t()> clock,
                           std::shared_ptr<base::LogSink> sink)
    : log_("power", std::move(sink)), system_(std::move(system)), clock_(std::move(clock)) {
  const bool battery = system_->hasBattery();
  const auto source = system_->source();
  // No assertion is taken here; the first update does that. The battery is read only this once.
  std::lock_guard lock(mutex_);
  state_.policy.hasBattery = battery;
  state_.policy.source = source;
}

template <typename Change>
host_control::PowerStatus PowerManager::update(uint64_t nowMicros, Change&& change) {
  std::lock_guard lock(mutex_);
  change(state_);
  reconcile(nowMicros);
  return statusLocked();
}

host_control::PowerStatus PowerManager::setPreferences(bool keepAwake, bool keepAwakeOnBattery, bool startAtLogin) {
  return update(clock_(), [&](State& s) {
    s.policy.keepAwake = keepAwake;
    s.policy.keepAwakeOnBattery = keepAwakeOnBattery;
    s.startAtLogin = startAtLogin;
  });
}

host_control::PowerStatus PowerManager::setReachable(bool reachable) {
  return update(clock_(), [&](State& s) {
    s.policy.reachable = reachable;
    // Forgets the wake too, so that becoming reachable again does not bring back the rest of its
    // grace period.
    if (!reachable) s.policy.wokeAt.reset();
  });
}

host_control::PowerStatus PowerManager::setViewerConnected(bool connected) {
  return update(clock_(), [&](State& s) { s.policy.viewerConnected = connected; });
}

host_control::PowerStatus PowerManager::noteWake() {
  const uint64_t wokeAt = clock_();
  return update(clock_(), [&](State& s) { s.policy.wokeAt = wokeAt; });
}

host_control::PowerStatus PowerManager::refresh() {
  const auto source = system_->source();
  return update(clock_(), [&](State& s) { s.policy.source = source; });
}

host_control::PowerStatus PowerManager::refreshSettings() {
  // Read before update() takes the lock, so that a slow read does not block the other operations.
  const auto settings = system_->readSettings();
  return update(clock_(), [&](State& s) { s.settings = settings; });
}

host_control::PowerStatus PowerManager::status() const {
  std::lock_guard lock(mutex_);
  return statusLocked();
}

void PowerManager::releaseAll() {
  std::vector<uint32_t> taken;
  {
    std::lock_guard lock(mutex_);
    for (const auto& [assertion, id] : state_.held) taken.push_back(id);
    state_.held.clear();
  }
  // The identifiers left the state under the lock, so a concurrent update or second releaseAll()
  // cannot release them again.
  for (auto id : taken) system_->release(id);
}

void PowerManager::reconcile(uint64_t nowMicros) {
  const auto desired = state_.policy.assertions(nowMicros);
  for (auto it = state_.held.begin(); it != state_.held.end();) {
    if (desired.contains(it->first)) {
      ++it;
      continue;
    }
    system_->release(it->second);
    it = state_.held.erase(it);
  }
  for (auto assertion : desired) {
    if (state_.held.contains(assertion)) continue;
    if (auto id = system_->create(assertion, std::string(assertionName(assertion)))) {
      state_.held.emplace(assertion, *id);
    } else {
      // A refused assertion is not entered in held, so the next update tries it again if the
      // policy still wants it.
      log_.error("power assertion refused: {}", rawValue(assertion));
    }
  }
  auto& wokeAt = state_.policy.wokeAt;
  // Drops a wake whose grace is over, after the policy has been evaluated with it. A wake later
  // than nowMicros is kept, since the unsigned difference would wrap and look like a very long
  // time.
  if (wokeAt && nowMicros >= *wokeAt && nowMicros - *wokeAt >= KeepAwakePolicy::kWakeGraceMicros) wokeAt.reset();
}

host_control::PowerStatus PowerManager::statusLocked() const {
  // The idle-sleep field tells what is really held, so it is false after a refusal even if the
  // policy asks for it.
  const auto& p = state_.policy;
  return host_control::PowerStatus{p.source,
                                   p.hasBattery,
                                   p.keepAwake,
                                   p.keepAwakeOnBattery,
                                   state_.held.contains(PowerAssertion::idleSleep),
                                   state_.settings.wakeForNetwork,
                                   state_.settings.restartAfterPowerFailure,
                                   state_.startAtLogin};
}

}  // namespace halvern::agent::services
