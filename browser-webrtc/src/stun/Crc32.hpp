#pragma once

#include <cstdint>
#include <span>

namespace halvern::browser_webrtc::stun {

// CRC-32 of ISO 3309 / ITU-T V.42 (reflected, polynomial 0xEDB88320, the one
// zlib and Ethernet use). `crc32Update` continues a running value: start
// with 0.
[[nodiscard]] uint32_t crc32Update(uint32_t crc, std::span<const uint8_t> bytes);
[[nodiscard]] inline uint32_t crc32(std::span<const uint8_t> bytes) { return crc32Update(0, bytes); }

}  // namespace halvern::browser_webrtc::stun
