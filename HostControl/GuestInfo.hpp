#pragma once

#include <optional>
#include <string>

#include "HostControl/AccessPermission.hpp"
#include "base/Json.hpp"

namespace halvern::host_control {

// A warning shown with a connected guest.
enum class GuestWarning { brightnessRestored };

template <>
struct RawValues<GuestWarning> {
  static constexpr std::array<std::string_view, 1> names{"brightnessRestored"};
};

// The person let in, while connected. Absent sound or clipboard means off.
struct GuestInfo {
  std::string email;
  AccessPermission permission = AccessPermission::view;
  std::optional<bool> sound;
  std::optional<bool> clipboard;
  std::optional<GuestWarning> warning;

  [[nodiscard]] bool soundOn() const { return sound.value_or(false); }
  [[nodiscard]] bool clipboardOn() const { return clipboard.value_or(false); }

  bool operator==(const GuestInfo&) const = default;

  [[nodiscard]] base::Json toJson() const;
  [[nodiscard]] static base::JsonResult<GuestInfo> fromJson(const base::Json& json);
};

}  // namespace halvern::host_control
