#pragma once

// The keep-awake decision: which power assertions should be held now.

#include <cstdint>
#include <optional>
#include <set>

#include "HostControl/PowerStatus.hpp"
#include "agent/services/PowerAssertion.hpp"

namespace halvern::agent::services {

struct KeepAwakePolicy {
  // The wake window: the network stays awake this long after a wake.
  static constexpr uint64_t kWakeGraceMicros = 180'000'000;

  bool reachable = false;  // online with the account server
  bool keepAwake = true;
  bool keepAwakeOnBattery = false;
  host_control::PowerSource source = host_control::PowerSource::adapter;
  bool hasBattery = false;
  bool viewerConnected = false;
  std::optional<uint64_t> wokeAt;  // wall-clock µs of the last wake

  bool operator==(const KeepAwakePolicy&) const = default;

  [[nodiscard]] bool batteryLimited() const;
  // Whether `nowMicros` (wall clock) lies inside the wake window; a wake
  // time later than now (clock set back) is outside it.
  [[nodiscard]] bool withinWakeWindow(uint64_t nowMicros) const;
  [[nodiscard]] std::set<PowerAssertion> assertions(uint64_t nowMicros) const;
};

}  // namespace halvern::agent::services
