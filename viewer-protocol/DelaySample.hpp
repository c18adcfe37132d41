#pragma once

#include <cstdint>

namespace halvern::viewer_protocol {

// One received datagram's send stamp and arrival time, both the low 32 bits
// of a microsecond clock (the sender's and the receiver's).
struct DelaySample {
  uint32_t sendTimeMicros = 0;
  uint32_t receiveTimeMicros = 0;

  bool operator==(const DelaySample&) const = default;
};

}  // namespace halvern::viewer_protocol
