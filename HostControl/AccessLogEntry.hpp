#pragma once

#include <optional>
#include <string>

#include "HostControl/Date.hpp"
#include "HostControl/ViewerKind.hpp"
#include "HostControl/detail/RawValue.hpp"
#include "base/Json.hpp"

namespace halvern::host_control {

// One record of the access log: a request from another person and what
// became of it, with the session that followed, or one session of the
// signed-in owner. A plain value.
struct AccessLogEntry {
  enum class Decision { control, view, deny, blocked, unavailable, expired, canceled };
  enum class EndReason { guest, mac, locked, paused, owner, limit, notConnected, error };
  enum class Role { owner };

  Date at = 0;
  std::string email;
  std::string deviceName;  // may be empty; empty for an owner's session
  ViewerKind kind = ViewerKind::app;
  Decision decision = Decision::deny;
  std::optional<Date> started;
  std::optional<Date> ended;
  std::optional<EndReason> endReason;
  std::optional<Role> role;
  std::optional<std::string> account;

  [[nodiscard]] bool isOwner() const { return role.has_value(); }

  bool operator==(const AccessLogEntry&) const = default;

  // Dates as seconds since 1970 (the control socket's form).
  [[nodiscard]] base::Json toJson() const;
  [[nodiscard]] static base::JsonResult<AccessLogEntry> fromJson(const base::Json& json);
};

template <>
struct RawValues<AccessLogEntry::Decision> {
  static constexpr std::array<std::string_view, 7> names{"control", "view",    "deny",    "blocked",
                                                         "unavailable", "expired", "canceled"};
};
template <>
struct RawValues<AccessLogEntry::EndReason> {
  static constexpr std::array<std::string_view, 8> names{"guest", "mac",   "locked",       "paused",
                                                         "owner", "limit", "notConnected", "error"};
};
template <>
struct RawValues<AccessLogEntry::Role> {
  static constexpr std::array<std::string_view, 1> names{"owner"};
};

}  // namespace halvern::host_control
