#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

namespace halvern::browser_webrtc::stun {

// A TURN ChannelData message: channel number (2 bytes), payload length (2
// bytes), payload. Sent without padding; trailing bytes after the payload
// of a received one (padding over TCP, or junk) are ignored.
struct ChannelData {
  uint16_t number = 0;
  std::span<const uint8_t> payload;  // borrows the datagram

  // Whether the datagram is shaped like ChannelData at all: at least 4 bytes
  // and a first byte of 0x40 to 0x7F (top bits 01).
  [[nodiscard]] static bool looksLike(std::span<const uint8_t> datagram);
  // Nothing unless it looks like ChannelData and holds the whole payload.
  [[nodiscard]] static std::optional<ChannelData> parse(std::span<const uint8_t> datagram);
  // Writes number, length and payload; nothing when the payload is longer
  // than 65535 bytes or the message does not fit `out`.
  [[nodiscard]] static std::optional<size_t> write(uint16_t number, std::span<const uint8_t> payload,
                                                   std::span<uint8_t> out);
};

}  // namespace halvern::browser_webrtc::stun
