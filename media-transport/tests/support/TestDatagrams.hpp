#pragma once

#include <cstdint>

#include "base/Bytes.hpp"
#include "viewer-protocol/VideoFragmentHeader.hpp"

namespace halvern::media_transport::testing {

// A video fragment of `size` bytes (header included) with a filler payload.
inline base::Bytes videoDatagram(uint32_t frame, uint16_t index, uint16_t count, int64_t size,
                                            uint32_t sendTime = 0, bool resent = false) {
  base::Bytes bytes(static_cast<size_t>(size), 0x42);
  viewer_protocol::VideoFragmentHeader header;
  header.frameSeq = frame;
  header.fragmentIndex = index;
  header.fragmentCount = count;
  header.sendTimeMicros = sendTime;
  if (resent) header.flags.insert(viewer_protocol::VideoFlags::retransmission);
  header.store(bytes.data());
  return bytes;
}

// Bytes that the scheduler treats as audio (type 4); the tag marks them.
inline base::Bytes audioDatagram(uint8_t tag, int64_t size = 200) {
  base::Bytes bytes(static_cast<size_t>(size), tag);
  bytes[0] = 4;
  return bytes;
}

// The send time stamped at offsets 11-14 of a video datagram.
inline uint32_t sendTimeOf(const base::Bytes& bytes) {
  return uint32_t{bytes[11]} << 24 | uint32_t{bytes[12]} << 16 | uint32_t{bytes[13]} << 8 | bytes[14];
}

}  // namespace halvern::media_transport::testing
