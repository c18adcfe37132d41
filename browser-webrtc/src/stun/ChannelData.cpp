/*
 * Reads and writes the 4-byte big-endian ChannelData header around a payload; parse borrows the
 * payload from the datagram, while write copies it into the caller's buffer.
 */
#include "browser-webrtc/src/stun/ChannelData.hpp"

#include <cstring>

namespace halvern::browser_webrtc::stun {

bool ChannelData::looksLike(std::span<const uint8_t> datagram) {
  return datagram.size() >= 4 && datagram[0] >= 0x40 && datagram[0] <= 0x7F;
}

std::optional<ChannelData> ChannelData::parse(std::span<const uint8_t> datagram) {
  if (!looksLike(datagram)) return std::nullopt;
  const auto number = static_cast<uint16_t>((datagram[0] << 8) | datagram[1]);
  const size_t length = static_cast<size_t>((datagram[2] << 8) | datagram[3]);
  // A length of 5 needs at least 9 bytes. This check must come before subspan, which does not
  // check its range.
  if (length + 4 > datagram.size()) return std::nullopt;
  return ChannelData{number, datagram.subspan(4, length)};
}

std::optional<size_t> ChannelData::write(uint16_t number, std::span<const uint8_t> payload, std::span<uint8_t> out) {
  if (payload.size() > 0xFFFF || payload.size() + 4 > out.size()) return std::nullopt;
  out[0] = static_cast<uint8_t>(number >> 8);
  out[1] = static_cast<uint8_t>(number);
  out[2] = static_cast<uint8_t>(payload.size() >> 8);
  out[3] = static_cast<uint8_t>(payload.size());
  // An empty span may have a null data pointer, which memcpy must not be given.
  if (!payload.empty()) std::memcpy(out.data() + 4, payload.data(), payload.size());
  return payload.size() + 4;
}

}  // namespace halvern::browser_webrtc::stun
