#pragma once

#include <cstdint>

#include "base/Bytes.hpp"
#include "viewer-protocol/VideoFlags.hpp"

namespace halvern::media_transport {

// One frame put back together by the Reassembler.
struct ReassembledFrame {
  uint32_t frameSeq = 0;
  uint8_t display = 0;
  viewer_protocol::VideoFlags flags;
  uint32_t sendTimeMicros = 0;  // the sender's stamp of the frame's last video datagram
  base::Bytes data;  // the fragments joined in index order
  int64_t recoveredFragments = 0;  // fragments of this frame rebuilt by repair

  bool operator==(const ReassembledFrame&) const = default;
};

}  // namespace halvern::media_transport
