/*
 * Writes an audio datagram from owned packets and reads one back. Decoding leaves all checks to
 * AudioDatagramView::parse and then copies each packet out, so the result does not depend on the
 * input buffer.
 */
#include "viewer-protocol/AudioDatagram.hpp"

#include <algorithm>

#include "viewer-protocol/AudioDatagramView.hpp"
#include "viewer-protocol/DatagramType.hpp"

namespace halvern::viewer_protocol {

WireResult<void> AudioDatagram::encode(ByteWriter& writer) const {
  const size_t count = std::min(packets.size(), static_cast<size_t>(maxPackets));
  // Checked before anything is written: a cut packet would decode as garbage.
  for (size_t i = 0; i < count; ++i) {
    if (packets[i].size() > 0xFFFF) return std::unexpected(WireError::tooLarge(static_cast<int64_t>(packets[i].size())));
  }
  // The low two bits hold the count less one, and bit 2 the discontinuity: four packets with a
  // discontinuity give 3 | 4 = 7.
  uint8_t flags = count > 0 ? static_cast<uint8_t>(count - 1) : 0;
  if (header.discontinuity) flags |= 0x04;
  writer.u8(static_cast<uint8_t>(DatagramType::audio));
  writer.u8(flags);
  writer.u8(header.epoch);
  writer.u8(header.frameUnits);
  writer.u16(header.seq);
  writer.u32(header.captureMicros);
  writer.u16(header.videoLagMicros);
  if (count == 0) {
    // Flags cannot express zero packets, so a zero length must follow or parse would report
    // truncated.
    writer.u16(0);  // reads back as one empty packet
    return {};
  }
  for (size_t i = 0; i < count; ++i) {
    if (auto ok = writer.bytes16(packets[i]); !ok) return ok;
  }
  return {};
}

WireResult<AudioDatagram> AudioDatagram::decode(base::ByteView datagram) {
  auto view = AudioDatagramView::parse(datagram);
  if (!view) return std::unexpected(view.error());
  AudioDatagram result;
  result.header = view->header;
  result.packets.reserve(static_cast<size_t>(view->packetCount));
  for (int i = 0; i < view->packetCount; ++i) {
    const base::ByteView packet = view->range(datagram, i);
    result.packets.emplace_back(packet.begin(), packet.end());
  }
  return result;
}

}  // namespace halvern::viewer_protocol
