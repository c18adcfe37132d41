/*
 * Describes an access request as plain data, with its phase, its deadline and what is known about
 * the requester, plus the JSON conversion and the phase's text names.
 */
#pragma once

#include <optional>
#include <string>

#include "HostControl/Date.hpp"
#include "HostControl/DeviceInfo.hpp"
#include "HostControl/ViewerKind.hpp"
#include "base/Json.hpp"

namespace halvern::host_control {

// The one access request being shown to the local user.
struct PendingAccess {
  enum class Phase { waiting, connecting, notConnected };

  std::string id;
  std::string email;
  bool emailVerified = false;
  std::string deviceName;  // may be empty
  std::optional<DeviceInfo> deviceInfo;
  ViewerKind kind = ViewerKind::app;
  Date expiresAt = 0;  // the deadline of the current phase
  Phase phase = Phase::waiting;
  // In this and the optional fields below, none means the fact was not given, which is kept apart
  // from false.
  std::optional<bool> knownBefore;
  std::optional<bool> emailIntl;
  std::optional<Date> accountCreated;
  std::optional<bool> ownDevice;

  [[nodiscard]] bool isOwnDevice() const { return ownDevice.value_or(false); }
  // A missing knownBefore counts as not known, so such a request is a first one unless it comes
  // from the user's own device.
  [[nodiscard]] bool isFirstRequest() const { return !isOwnDevice() && !knownBefore.value_or(false); }

  bool operator==(const PendingAccess&) const = default;

  [[nodiscard]] base::Json toJson() const;
  [[nodiscard]] static base::JsonResult<PendingAccess> fromJson(const base::Json& json);
};

template <>
struct RawValues<PendingAccess::Phase> {
  // Keep the names in the order of the enumerators, as position is all that ties them together.
  static constexpr std::array<std::string_view, 3> names{"waiting", "connecting", "notConnected"};
};

}  // namespace halvern::host_control
