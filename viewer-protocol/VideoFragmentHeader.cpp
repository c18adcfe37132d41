/*
 * Writes the header at fixed offsets, integers in big-endian order and without padding: 1 + 1 + 4
 * + 2 + 2 + 1 + 4 + 1 = 16 bytes, equal to encodedSize.
 */
#include "viewer-protocol/VideoFragmentHeader.hpp"

#include "viewer-protocol/DatagramType.hpp"
#include "viewer-protocol/detail/BigEndian.hpp"

namespace halvern::viewer_protocol {

void VideoFragmentHeader::store(uint8_t* out) const {
  out[0] = static_cast<uint8_t>(DatagramType::video);
  out[1] = display;
  detail::store32(out + 2, frameSeq);
  detail::store16(out + 6, fragmentIndex);
  detail::store16(out + 8, fragmentCount);
  out[10] = flags.rawValue;
  detail::store32(out + 11, sendTimeMicros);
  out[15] = fecGroup;
}

}  // namespace halvern::viewer_protocol
