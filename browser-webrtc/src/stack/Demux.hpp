#pragma once

#include <cstdint>
#include <optional>
#include <span>

namespace halvern::browser_webrtc::stack {

// What a datagram on an ICE path carries, by its first byte (RFC 7983).
enum class DatagramKind : uint8_t { stun, dtls };

// STUN for 0..3, DTLS for 20..63; nothing for empty datagrams and for
// every other kind (TURN channel data, RTP, …), which a data-channel peer
// does not take.
[[nodiscard]] std::optional<DatagramKind> classifyDatagram(std::span<const uint8_t> datagram);

}  // namespace halvern::browser_webrtc::stack
