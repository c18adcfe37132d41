/*
 * Builds controller requests, decodes the replies and picks one fan reading from many. A key is
 * first asked for its size and type, which keyInfo extracts, and value then needs both to decode
 * the bytes of a second reply. Two byte orders meet here: packet fields and floats are
 * little-endian, integer values big-endian. Nothing is kept between calls, and unusable input
 * gives none.
 */
#include "agent/services/FanMath.hpp"

#include <bit>
#include <cmath>
#include <cstring>

namespace halvern::agent::services::FanMath {
namespace {

// The controller's packet holds its u32 fields in the machine's own order,
// which is little-endian on every supported machine.
uint32_t loadNative(std::span<const uint8_t> buffer, size_t offset) {
  // The casts come before the shifts because a plain byte promotes to a signed int, where a shift
  // by 24 can reach the sign bit. The bounds are the caller's to check.
  return static_cast<uint32_t>(buffer[offset]) | static_cast<uint32_t>(buffer[offset + 1]) << 8 |
         static_cast<uint32_t>(buffer[offset + 2]) << 16 | static_cast<uint32_t>(buffer[offset + 3]) << 24;
}

void storeNative(std::span<uint8_t> buffer, size_t offset, uint32_t value) {
  for (size_t i = 0; i < 4; ++i) buffer[offset + i] = static_cast<uint8_t>(value >> (8 * i));
}

}  // namespace

std::optional<uint32_t> fanKey(int index, std::string_view suffix) {
  if (index < 0 || index > 9) return std::nullopt;
  // The base is "F0" in the top two bytes, and the index raises the digit: fan 1 with "Ac" gives
  // 0x46314163, "F1Ac".
  return 0x46300000u + (static_cast<uint32_t>(index) << 16) + (code(suffix) & 0xFFFFu);
}

std::optional<double> decode(uint32_t type, std::span<const uint8_t> bytes) {
  if (type == typeFloat) {
    if (bytes.size() < 4) return std::nullopt;
    const uint32_t raw = loadNative(bytes, 0);
    return static_cast<double>(std::bit_cast<float>(raw));
  }
  if (type == typeUInt8) {
    if (bytes.empty()) return std::nullopt;
    return static_cast<double>(bytes[0]);
  }
  if (type == typeUInt16) {
    if (bytes.size() < 2) return std::nullopt;
    // High byte first: 0x0B, 0xB8 is 3000.
    return static_cast<double>(static_cast<uint32_t>(bytes[0]) << 8 | bytes[1]);
  }
  if (type == typeUInt32) {
    if (bytes.size() < 4) return std::nullopt;
    return static_cast<double>(static_cast<uint32_t>(bytes[0]) << 24 | static_cast<uint32_t>(bytes[1]) << 16 |
                               static_cast<uint32_t>(bytes[2]) << 8 | bytes[3]);
  }
  return std::nullopt;
}

std::optional<Reading> fastest(std::span<const std::pair<std::optional<double>, std::optional<double>>> fans) {
  std::optional<Reading> choice;
  for (const auto& [actual, max] : fans) {
    if (!actual || !max) continue;
    // Phrased as a negated range so that NaN, which fails both comparisons, is skipped before it
    // reaches the integer cast.
    if (!(*actual >= kSaneRpmMin && *actual <= kSaneRpmMax)) continue;
    if (!(*max > 0 && *max <= kSaneRpmMax)) continue;
    const Reading reading{static_cast<int64_t>(std::round(*actual)), static_cast<int64_t>(std::round(*max))};
    // Compares rounded speeds, so 1200.2 and 1200.4 tie and the earlier fan stays.
    if (!choice || choice->rpm < reading.rpm) choice = reading;
  }
  return choice;
}

namespace Packet {

void request(std::span<uint8_t> buffer, uint32_t key, uint8_t command, uint32_t dataSize) {
  if (buffer.size() < size) return;
  // The first four bytes need no clearing, since the key overwrites them.
  std::memset(buffer.data() + 4, 0, size - 4);
  storeNative(buffer, keyOffset, key);
  storeNative(buffer, dataSizeOffset, dataSize);
  buffer[commandOffset] = command;
}

std::optional<std::pair<uint32_t, uint32_t>> keyInfo(std::span<const uint8_t> reply) {
  if (reply.size() < size || reply[resultOffset] != 0) return std::nullopt;
  const uint32_t dataSize = loadNative(reply, dataSizeOffset);
  if (dataSize == 0 || dataSize > maxBytes) return std::nullopt;
  return std::pair{dataSize, loadNative(reply, dataTypeOffset)};
}

std::optional<double> value(std::span<const uint8_t> reply, uint32_t dataSize, uint32_t type) {
  // The size limit keeps the subspan inside the packet: 48 + 32 is exactly 80.
  if (reply.size() < size || reply[resultOffset] != 0 || dataSize > maxBytes) return std::nullopt;
  return decode(type, reply.subspan(bytesOffset, dataSize));
}

}  // namespace Packet
}  // namespace halvern::agent::services::FanMath
