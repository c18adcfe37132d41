#pragma once

#include <cstdint>

namespace halvern::media_transport {

// How strongly one frame is protected.
struct FECShape {
  int64_t groupSize = 0;  // fragments per repair group; 0 or less: no repair
  int64_t repairs = 0;    // repair datagrams per group
  bool operator==(const FECShape&) const = default;
};

}  // namespace halvern::media_transport
