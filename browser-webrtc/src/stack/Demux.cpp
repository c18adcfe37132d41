/*
 * Sorts datagrams by their first byte alone; the remaining bytes are not looked at, so a match
 * does not prove a well-formed packet.
 */
#include "browser-webrtc/src/stack/Demux.hpp"

namespace halvern::browser_webrtc::stack {

std::optional<DatagramKind> classifyDatagram(std::span<const uint8_t> datagram) {
  if (datagram.empty()) return std::nullopt;
  const uint8_t first = datagram[0];
  if (first <= 3) return DatagramKind::stun;
  if (first >= 20 && first <= 63) return DatagramKind::dtls;
  return std::nullopt;
}

}  // namespace halvern::browser_webrtc::stack
