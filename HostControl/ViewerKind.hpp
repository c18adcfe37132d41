#pragma once

#include "HostControl/detail/RawValue.hpp"

namespace halvern::host_control {

// How a viewer reaches the Mac: from a web browser or the native app.
enum class ViewerKind { browser, app };

template <>
struct RawValues<ViewerKind> {
  static constexpr std::array<std::string_view, 2> names{"browser", "app"};
};

}  // namespace halvern::host_control
