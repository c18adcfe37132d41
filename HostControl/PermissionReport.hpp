/*
 * Holds the status of each system permission, addressed either by field or by kind, together with
 * the text names of both enums. A fresh report has every status unknown until something sets it.
 */
#pragma once

#include <array>

#include "HostControl/detail/RawValue.hpp"
#include "base/Json.hpp"

namespace halvern::host_control {

// The three system permissions the agent depends on, in this order.
enum class PermissionKind { screenRecording, inputControl, localNetwork };
template <>
struct RawValues<PermissionKind> {
  // The names follow the enum's order, so a new kind needs its name at the matching position.
  static constexpr std::array<std::string_view, 3> names{"screenRecording", "inputControl", "localNetwork"};
};
// PermissionGuide loops over this list to build and update its rows, so its order is the order of
// the rows, and a kind left out would get no row.
inline constexpr std::array<PermissionKind, 3> kAllPermissionKinds{
    PermissionKind::screenRecording, PermissionKind::inputControl, PermissionKind::localNetwork};

enum class PermissionStatus { granted, missing, unknown };
template <>
struct RawValues<PermissionStatus> {
  static constexpr std::array<std::string_view, 3> names{"granted", "missing", "unknown"};
};

struct PermissionReport {
  PermissionStatus screenRecording = PermissionStatus::unknown;
  PermissionStatus inputControl = PermissionStatus::unknown;
  PermissionStatus localNetwork = PermissionStatus::unknown;

  static constexpr PermissionReport allUnknown() { return {}; }

  // Anything but the first two kinds ends at localNetwork. A new kind needs its own branch here,
  // or it would share that field.
  [[nodiscard]] PermissionStatus& operator[](PermissionKind kind) {
    return kind == PermissionKind::screenRecording ? screenRecording
           : kind == PermissionKind::inputControl  ? inputControl
                                                   : localNetwork;
  }
  [[nodiscard]] PermissionStatus operator[](PermissionKind kind) const {
    // Reuses the mapping above so that it exists once. The cast is harmless because the field is
    // only read and its value returned as a copy.
    return const_cast<PermissionReport&>(*this)[kind];
  }
  // Screen recording and input control granted; the local network is not required.
  [[nodiscard]] bool requiredGranted() const {
    // An unknown status counts as not granted here, so a fresh report doesn't pass.
    return screenRecording == PermissionStatus::granted && inputControl == PermissionStatus::granted;
  }

  bool operator==(const PermissionReport&) const = default;

  [[nodiscard]] base::Json toJson() const;
  [[nodiscard]] static base::JsonResult<PermissionReport> fromJson(const base::Json& json);
};

}  // namespace halvern::host_control
