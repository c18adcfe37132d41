/*
 * Parses an audio datagram without copying, recording where each packet lies after checking it
 * against the buffer's end.
 */
#include "viewer-protocol/AudioDatagramView.hpp"

#include "viewer-protocol/DatagramType.hpp"

namespace halvern::viewer_protocol {
namespace {

// Reads high byte first and does no bounds check, so callers test the size beforehand.
uint16_t load16(base::ByteView b, size_t at) { return static_cast<uint16_t>((b[at] << 8) | b[at + 1]); }

}  // namespace

WireResult<AudioDatagramView> AudioDatagramView::parse(base::ByteView d) {
  if (d.size() < static_cast<size_t>(AudioPacketHeader::encodedSize)) return std::unexpected(WireError::truncated());
  if (d[0] != static_cast<uint8_t>(DatagramType::audio)) return std::unexpected(WireError::unknownType(d[0]));
  AudioDatagramView view;
  const uint8_t flags = d[1];
  view.header.discontinuity = (flags & 0x04) != 0;
  view.header.epoch = d[2];
  view.header.frameUnits = d[3];
  if (view.header.frameUnits == 0) return std::unexpected(WireError::invalidValue("frame units 0"));
  view.header.seq = load16(d, 4);
  view.header.captureMicros = (uint32_t{d[6]} << 24) | (uint32_t{d[7]} << 16) | (uint32_t{d[8]} << 8) | d[9];
  view.header.videoLagMicros = load16(d, 10);
  // Two bits give 1 to 4 packets, so the index stays inside the four-element arrays.
  const int count = (flags & 0x03) + 1;
  size_t at = 12;
  for (int i = 0; i < count; ++i) {
    // at never passes d.size(), so the subtraction cannot wrap. Bytes left after the last packet
    // are not an error.
    if (d.size() - at < 2) return std::unexpected(WireError::truncated());
    const size_t length = load16(d, at);
    at += 2;
    if (d.size() - at < length) return std::unexpected(WireError::truncated());
    view.offsets[static_cast<size_t>(i)] = static_cast<int>(at);
    view.lengths[static_cast<size_t>(i)] = static_cast<int>(length);
    at += length;
  }
  view.packetCount = count;
  return view;
}

}  // namespace halvern::viewer_protocol
