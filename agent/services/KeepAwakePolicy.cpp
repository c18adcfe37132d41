/*
 * Derives the set of assertions to hold from the policy's fields and the current time.
 */
#include "agent/services/KeepAwakePolicy.hpp"

namespace halvern::agent::services {

bool KeepAwakePolicy::batteryLimited() const {
  return hasBattery && source == host_control::PowerSource::battery && !keepAwakeOnBattery;
}

bool KeepAwakePolicy::withinWakeWindow(uint64_t nowMicros) const {
  // The order check comes before the subtraction, which is unsigned and would wrap.
  return wokeAt && nowMicros >= *wokeAt && nowMicros - *wokeAt < kWakeGraceMicros;
}

std::set<PowerAssertion> KeepAwakePolicy::assertions(uint64_t nowMicros) const {
  if (!reachable) return {};
  // Tested before the battery limit, so a connected viewer overrides it.
  if (viewerConnected) return {kAllPowerAssertions.begin(), kAllPowerAssertions.end()};
  std::set<PowerAssertion> set;
  if (batteryLimited()) return set;
  if (keepAwake) set.insert(PowerAssertion::idleSleep);
  if (withinWakeWindow(nowMicros)) set.insert(PowerAssertion::networkClient);
  return set;
}

}  // namespace halvern::agent::services
