/*
 * Defines the kinds of viewer and, by specialising WireEnum, the table that pairs each kind with
 * its text; a new kind needs a row there.
 */
#pragma once

#include <array>
#include <cstdint>
#include <string_view>
#include <utility>

#include "viewer-protocol/WireEnum.hpp"

namespace halvern::viewer_protocol {

// The two kinds of viewer.
enum class DeviceKind : uint8_t { app, browser };

template <>
struct WireEnum<DeviceKind> {
  static constexpr std::array<std::pair<DeviceKind, std::string_view>, 2> cases{{
      {DeviceKind::app, "app"},
      {DeviceKind::browser, "browser"},
  }};
};

}  // namespace halvern::viewer_protocol
