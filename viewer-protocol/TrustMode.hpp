#pragma once

#include <array>
#include <cstdint>
#include <string_view>
#include <utility>

#include "viewer-protocol/WireEnum.hpp"

namespace halvern::viewer_protocol {

// The Mac's trusted-device mode, as kept in the trusted-device store and the
// signed trust list.
enum class TrustMode : uint8_t { observe, on, enforced };

template <>
struct WireEnum<TrustMode> {
  static constexpr std::array<std::pair<TrustMode, std::string_view>, 3> cases{{
      {TrustMode::observe, "observe"},
      {TrustMode::on, "on"},
      {TrustMode::enforced, "enforced"},
  }};
};

}  // namespace halvern::viewer_protocol
