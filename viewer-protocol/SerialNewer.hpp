#pragma once

#include <cstdint>

namespace halvern::viewer_protocol {

// Wrapping comparisons of sequence numbers: a is newer than b when a - b,
// taken modulo 2^32 (2^16) as a signed value of that width, is above 0.
// Numbers exactly half the range apart are never newer than each other.
[[nodiscard]] constexpr bool serialNewer(uint32_t a, uint32_t than) {
  return static_cast<int32_t>(a - than) > 0;
}

[[nodiscard]] constexpr bool serialNewer16(uint16_t a, uint16_t than) {
  return static_cast<int16_t>(static_cast<uint16_t>(a - than)) > 0;
}

}  // namespace halvern::viewer_protocol
