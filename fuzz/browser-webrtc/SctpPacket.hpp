#pragma once

// Wraps chunks from a fuzz input into an SCTP packet an association takes:
// the common header (ports, the receiver's verification tag) and a valid
// CRC32c, so the input reaches chunk processing instead of the checksum.
#include <cstdint>
#include <span>
#include <vector>

namespace halvern::fuzz_sctp {

inline uint32_t crc32c(std::span<const uint8_t> bytes) {
  uint32_t crc = 0xFFFFFFFFu;
  for (uint8_t b : bytes) {
    crc ^= b;
    for (int k = 0; k < 8; ++k) crc = crc & 1 ? (crc >> 1) ^ 0x82F63B78u : crc >> 1;
  }
  return ~crc;
}

// The verification tag a packet carries (the receiver's own tag).
inline uint32_t verificationTag(std::span<const uint8_t> packet) {
  if (packet.size() < 12) return 0;
  return uint32_t{packet[4]} << 24 | uint32_t{packet[5]} << 16 | uint32_t{packet[6]} << 8 | packet[7];
}

inline std::vector<uint8_t> sctpPacket(uint16_t sourcePort, uint16_t destinationPort, uint32_t tag,
                                       std::span<const uint8_t> chunks) {
  std::vector<uint8_t> p{static_cast<uint8_t>(sourcePort >> 8), static_cast<uint8_t>(sourcePort),
                         static_cast<uint8_t>(destinationPort >> 8), static_cast<uint8_t>(destinationPort),
                         static_cast<uint8_t>(tag >> 24), static_cast<uint8_t>(tag >> 16),
                         static_cast<uint8_t>(tag >> 8), static_cast<uint8_t>(tag),
                         0, 0, 0, 0};
  p.insert(p.end(), chunks.begin(), chunks.end());
  const uint32_t crc = crc32c(p);
  // The checksum travels least significant byte first.
  p[8] = static_cast<uint8_t>(crc);
  p[9] = static_cast<uint8_t>(crc >> 8);
  p[10] = static_cast<uint8_t>(crc >> 16);
  p[11] = static_cast<uint8_t>(crc >> 24);
  return p;
}

// Whether a packet's checksum is right (to check the wrapping above).
inline bool checksumHolds(std::span<const uint8_t> packet) {
  if (packet.size() < 12) return false;
  std::vector<uint8_t> copy(packet.begin(), packet.end());
  copy[8] = copy[9] = copy[10] = copy[11] = 0;
  const uint32_t crc = crc32c(copy);
  return packet[8] == static_cast<uint8_t>(crc) && packet[9] == static_cast<uint8_t>(crc >> 8) &&
         packet[10] == static_cast<uint8_t>(crc >> 16) && packet[11] == static_cast<uint8_t>(crc >> 24);
}

}  // namespace halvern::fuzz_sctp
