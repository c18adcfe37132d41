#pragma once

#include <cstdint>

namespace halvern::viewer_protocol {

// A round-trip probe (datagram type 6); a request is answered with the same
// id and time and isResponse set.
struct Ping {
  static constexpr int encodedSize = 14;

  uint32_t id = 0;
  bool isResponse = false;
  uint64_t timeMicros = 0;  // the sender's µs clock when it was sent

  bool operator==(const Ping&) const = default;
};

}  // namespace halvern::viewer_protocol
