#pragma once

#include <cstdint>

#include "viewer-protocol/VideoFlags.hpp"

namespace halvern::viewer_protocol {

// The header of one fragment of an encoded frame (datagram type 1).
struct VideoFragmentHeader {
  // Header bytes on the wire, the type byte included.
  static constexpr int encodedSize = 16;

  uint8_t display = 0;  // the same in every fragment and repair of a frame
  uint32_t frameSeq = 0;
  uint16_t fragmentIndex = 0;
  uint16_t fragmentCount = 0;
  VideoFlags flags;
  uint32_t sendTimeMicros = 0;  // low 32 bits of the sender's µs clock
  uint8_t fecGroup = 0;

  // Writes the 16 header bytes, type byte first, to out[0..15].
  void store(uint8_t* out) const;

  bool operator==(const VideoFragmentHeader&) const = default;
};

}  // namespace halvern::viewer_protocol
