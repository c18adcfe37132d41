/*
 * Converts the DATA_CHANNEL_OPEN message between its wire bytes and DcepOpen. Both directions use
 * the same big-endian layout, a 12-byte header followed by label and protocol, so a change to one
 * must be mirrored in the other.
 */
#include "browser-webrtc/src/stack/detail/Dcep.hpp"

namespace halvern::browser_webrtc::stack::detail {

std::optional<DcepOpen> parseDcepOpen(std::span<const uint8_t> m) {
  if (m.size() < 12 || m[0] != kDcepOpen) return std::nullopt;
  DcepOpen open;
  open.channelType = m[1];
  const uint8_t kind = open.channelType & 0x7F;
  // The mask drops the unordered bit: 0x81 gives kind 1 and passes, 0x83 gives 3 and is refused.
  if (kind > 2) return std::nullopt;
  open.priority = static_cast<uint16_t>(m[2] << 8 | m[3]);
  // Widening before the shift keeps the top byte out of the sign bit of a promoted int.
  open.reliability = uint32_t{m[4]} << 24 | uint32_t{m[5]} << 16 | uint32_t{m[6]} << 8 | m[7];
  const size_t labelLength = static_cast<size_t>(m[8] << 8 | m[9]);
  const size_t protocolLength = static_cast<size_t>(m[10] << 8 | m[11]);
  // Two 16-bit lengths cannot overflow size_t here. Bytes after the protocol are tolerated and
  // ignored.
  if (12 + labelLength + protocolLength > m.size()) return std::nullopt;
  open.label.assign(m.begin() + 12, m.begin() + 12 + static_cast<std::ptrdiff_t>(labelLength));
  open.protocol.assign(m.begin() + 12 + static_cast<std::ptrdiff_t>(labelLength),
                       m.begin() + 12 + static_cast<std::ptrdiff_t>(labelLength + protocolLength));
  return open;
}

// A label "chat" with an empty protocol gives 16 bytes, with the length fields 00 04 00 00.
std::vector<uint8_t> writeDcepOpen(const DcepOpen& open) {
  std::vector<uint8_t> out{kDcepOpen,
                           open.channelType,
                           static_cast<uint8_t>(open.priority >> 8),
                           static_cast<uint8_t>(open.priority),
                           static_cast<uint8_t>(open.reliability >> 24),
                           static_cast<uint8_t>(open.reliability >> 16),
                           static_cast<uint8_t>(open.reliability >> 8),
                           static_cast<uint8_t>(open.reliability),
                           static_cast<uint8_t>(open.label.size() >> 8),
                           static_cast<uint8_t>(open.label.size()),
                           static_cast<uint8_t>(open.protocol.size() >> 8),
                           static_cast<uint8_t>(open.protocol.size())};
  out.insert(out.end(), open.label.begin(), open.label.end());
  out.insert(out.end(), open.protocol.begin(), open.protocol.end());
  return out;
}

}  // namespace halvern::browser_webrtc::stack::detail
