#pragma once

// The agent's own settings. Eleven fields are stored as JSON (keys are the
// field names, in this order); the last two are flags that only say what
// happened while the stored form was read.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>

#include "HostControl/PermissionReport.hpp"
#include "base/Bytes.hpp"

namespace halvern::agent::account {

struct HostPreferences {
  bool browserAccess = false;
  host_control::PermissionStatus localNetwork = host_control::PermissionStatus::unknown;
  std::optional<uint32_t> selectedDisplay;
  bool keepAwake = true;
  bool keepAwakeOnBattery = false;
  bool startAtLogin = true;
  std::optional<std::string> lastAccountEmail;
  bool accessRequests = true;
  bool askBeforeConnecting = false;
  bool remoteRestart = false;
  std::optional<double> lastRemoteRestart;  // seconds since 2001-01-01 00:00:00 UTC
  bool accessSwitchesReset = false;         // not stored
  bool droppedLocalPause = false;           // not stored

  // The most closed setting of the four access switches; sets the flag.
  void resetAccessSwitches();

  // Compact JSON, keys in field order, optional keys only when present.
  [[nodiscard]] base::Bytes encode() const;
  // Tolerant reading: absent or null keys keep their default; a wrong type
  // fails the whole decode, except "lastRemoteRestart", which is then
  // ignored. Fails when the input is not a JSON object.
  [[nodiscard]] static std::optional<HostPreferences> decode(base::ByteView bytes);

  bool operator==(const HostPreferences&) const = default;
};

}  // namespace halvern::agent::account
