#pragma once

#include <cstdint>

#include "viewer-protocol/ByteReader.hpp"
#include "viewer-protocol/ByteWriter.hpp"
#include "viewer-protocol/WireError.hpp"

namespace halvern::viewer_protocol {

// The viewer's audio playback report (datagram type 10, 17 bytes).
struct AudioReport {
  static constexpr int encodedSize = 17;

  uint16_t highestSeq = 0;
  uint16_t received = 0;   // datagrams
  uint16_t recovered = 0;  // packets restored from redundant copies
  uint16_t concealed = 0;
  uint16_t late = 0;
  uint8_t jitterTargetMillis = 0;
  uint8_t jitterLevelMillis = 0;
  uint16_t outputLatencyMillis = 0;
  int16_t avSkewMillis = 0;

  // Appends the report, type byte included.
  void encode(ByteWriter& writer) const;
  // Reads the fields from a reader placed just after the type byte.
  [[nodiscard]] static WireResult<AudioReport> decode(ByteReader& reader);

  bool operator==(const AudioReport&) const = default;
};

}  // namespace halvern::viewer_protocol
