#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "viewer-protocol/DelaySample.hpp"

namespace halvern::viewer_protocol {

// The viewer's periodic transport report (datagram type 5).
struct TransportFeedback {
  // At most this many samples travel; the writer drops the rest.
  static constexpr int maxSamples = 64;

  uint32_t highestFrameSeq = 0;
  uint32_t receivedBytes = 0;  // in the interval
  uint16_t receivedDatagrams = 0;
  uint16_t intervalMillis = 0;
  uint64_t lostFrameBitmap = 0;  // bit k: frame highestFrameSeq - k was lost
  uint32_t jitterMicros = 0;
  uint8_t decodeQueueDepth = 0;  // frames
  uint16_t lateFrames = 0;
  std::vector<DelaySample> samples;
  std::optional<uint32_t> ackFrameSeq;

  bool operator==(const TransportFeedback&) const = default;
};

}  // namespace halvern::viewer_protocol
