#pragma once

#include "HostControl/detail/RawValue.hpp"

namespace halvern::host_control {

// What a person let in may do.
enum class AccessPermission { control, view };

template <>
struct RawValues<AccessPermission> {
  static constexpr std::array<std::string_view, 2> names{"control", "view"};
};

}  // namespace halvern::host_control
