#pragma once

#include <cstdint>

namespace halvern::viewer_protocol {

// The header of an audio datagram, describing its newest packet.
struct AudioPacketHeader {
  // The fixed 12 bytes plus the first packet's length: the smallest datagram.
  static constexpr int encodedSize = 14;
  // Earlier packets carried again: at most 4 packets per datagram.
  static constexpr int maxRedundancy = 3;

  bool discontinuity = false;  // the newest packet does not follow the one before
  uint8_t epoch = 0;
  uint8_t frameUnits = 0;  // packet duration in 2.5 ms units; never 0 on the wire
  uint16_t seq = 0;        // of the newest packet, wrapping
  uint32_t captureMicros = 0;
  uint16_t videoLagMicros = 0;

  [[nodiscard]] uint32_t frameMicros() const { return uint32_t{frameUnits} * 2500; }

  bool operator==(const AudioPacketHeader&) const = default;
};

}  // namespace halvern::viewer_protocol
