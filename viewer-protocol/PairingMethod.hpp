#pragma once

#include <array>
#include <cstdint>
#include <string_view>
#include <utility>

#include "viewer-protocol/WireEnum.hpp"

namespace halvern::viewer_protocol {

// How the code of a pairing is handled: by a person at the Mac, or by an
// already approved device.
enum class PairingMethod : uint8_t { atMac, fromDevice };

template <>
struct WireEnum<PairingMethod> {
  static constexpr std::array<std::pair<PairingMethod, std::string_view>, 2> cases{{
      {PairingMethod::atMac, "atMac"},
      {PairingMethod::fromDevice, "fromDevice"},
  }};
};

}  // namespace halvern::viewer_protocol
