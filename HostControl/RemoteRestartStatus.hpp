#pragma once

#include <optional>

#include "HostControl/detail/RawValue.hpp"
#include "base/Json.hpp"

namespace halvern::host_control {

// The system's answer about the automation consent a remote restart needs.
enum class AutomationConsent { granted, denied, notAsked, unknown };

template <>
struct RawValues<AutomationConsent> {
  static constexpr std::array<std::string_view, 4> names{"granted", "denied", "notAsked", "unknown"};
};

// The remote-restart switch and its consent, as the agent reports them.
struct RemoteRestartStatus {
  bool allowed = false;
  AutomationConsent consent = AutomationConsent::unknown;
  std::optional<bool> unanswered;  // asked, but the system showed no question

  [[nodiscard]] bool canRestart() const { return allowed && consent == AutomationConsent::granted; }

  bool operator==(const RemoteRestartStatus&) const = default;

  [[nodiscard]] base::Json toJson() const;
  [[nodiscard]] static base::JsonResult<RemoteRestartStatus> fromJson(const base::Json& json);
};

}  // namespace halvern::host_control
