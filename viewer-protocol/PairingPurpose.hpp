#pragma once

#include <array>
#include <cstdint>
#include <string_view>
#include <utility>

#include "viewer-protocol/WireEnum.hpp"

namespace halvern::viewer_protocol {

// What a pairing is for: `owner` makes a device an approved device of the
// Mac, `guest` verifies a guest's device against the guest's grant.
enum class PairingPurpose : uint8_t { owner, guest };

template <>
struct WireEnum<PairingPurpose> {
  static constexpr std::array<std::pair<PairingPurpose, std::string_view>, 2> cases{{
      {PairingPurpose::owner, "owner"},
      {PairingPurpose::guest, "guest"},
  }};
};

}  // namespace halvern::viewer_protocol
