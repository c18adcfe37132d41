#pragma once

#include <optional>
#include <string>

#include "HostControl/Date.hpp"
#include "HostControl/DeviceInfo.hpp"
#include "HostControl/GuestInfo.hpp"
#include "HostControl/ViewerKind.hpp"
#include "base/Json.hpp"

namespace halvern::host_control {

// The viewer of the running session.
struct ViewerInfo {
  ViewerKind kind = ViewerKind::app;
  Date since = 0;
  std::optional<std::string> deviceName;
  std::optional<DeviceInfo> deviceInfo;
  std::optional<GuestInfo> guest;
  std::optional<bool> waitingForLink;  // true while the link is gone for a moment

  bool operator==(const ViewerInfo&) const = default;

  [[nodiscard]] base::Json toJson() const;
  [[nodiscard]] static base::JsonResult<ViewerInfo> fromJson(const base::Json& json);
};

}  // namespace halvern::host_control
