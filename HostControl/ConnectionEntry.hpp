#pragma once

#include <optional>

#include "HostControl/Date.hpp"
#include "HostControl/DeviceInfo.hpp"
#include "HostControl/ViewerKind.hpp"
#include "base/Json.hpp"

namespace halvern::host_control {

// One entry of the history of how the user's own devices reached this Mac.
struct ConnectionEntry {
  enum class Outcome { connected, refused, approved, previewed };

  Date at = 0;
  std::optional<Date> endedAt;  // absent while a session lasts and for non-sessions
  ViewerKind kind = ViewerKind::app;
  std::optional<DeviceInfo> device;
  Outcome outcome = Outcome::connected;

  bool operator==(const ConnectionEntry&) const = default;

  [[nodiscard]] base::Json toJson() const;
  [[nodiscard]] static base::JsonResult<ConnectionEntry> fromJson(const base::Json& json);
};

template <>
struct RawValues<ConnectionEntry::Outcome> {
  static constexpr std::array<std::string_view, 4> names{"connected", "refused", "approved", "previewed"};
};

}  // namespace halvern::host_control
