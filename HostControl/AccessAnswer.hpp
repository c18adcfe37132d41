#pragma once

#include "HostControl/detail/RawValue.hpp"

namespace halvern::host_control {

// The local user's answer to the waiting access request.
enum class AccessAnswer { allowControl, allowView, deny, denyAndBlock };

template <>
struct RawValues<AccessAnswer> {
  static constexpr std::array<std::string_view, 4> names{"allowControl", "allowView", "deny", "denyAndBlock"};
};

}  // namespace halvern::host_control
