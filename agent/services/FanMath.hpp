#pragma once

// Fan readings without the hardware: four-character key and type codes, the
// decoding of controller values, the 80-byte request/reply packet of the
// system management controller, and the choice of the fastest fan.

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

namespace halvern::agent::services::FanMath {

// Up to four bytes of `text`, first byte most significant ("Ac" -> 0x4163).
[[nodiscard]] constexpr uint32_t code(std::string_view text) {
  uint32_t value = 0;
  for (size_t i = 0; i < text.size() && i < 4; ++i) value = (value << 8) | static_cast<uint8_t>(text[i]);
  return value;
}

inline constexpr uint32_t typeFloat = code("flt ");
inline constexpr uint32_t typeUInt8 = code("ui8 ");
inline constexpr uint32_t typeUInt16 = code("ui16");
inline constexpr uint32_t typeUInt32 = code("ui32");

// Plausible speeds: 0 to 20000 rpm; a maximum must also be above 0.
inline constexpr double kSaneRpmMin = 0.0;
inline constexpr double kSaneRpmMax = 20000.0;

struct Reading {
  int64_t rpm = 0;
  int64_t maxRpm = 0;
  bool operator==(const Reading&) const = default;
};

// "F" + digit + suffix for fans 0 to 9; none otherwise.
[[nodiscard]] std::optional<uint32_t> fanKey(int index, std::string_view suffix);
// The value of `bytes` under `type` (float little-endian, integers
// big-endian); none for too few bytes or an unknown type.
[[nodiscard]] std::optional<double> decode(uint32_t type, std::span<const uint8_t> bytes);
// The fastest plausible fan of (actual, max) pairs, rounded half away from
// zero; the earlier fan wins a tie.
[[nodiscard]] std::optional<Reading> fastest(
    std::span<const std::pair<std::optional<double>, std::optional<double>>> fans);

namespace Packet {
inline constexpr size_t size = 80;
inline constexpr size_t keyOffset = 0;
inline constexpr size_t dataSizeOffset = 28;
inline constexpr size_t dataTypeOffset = 32;
inline constexpr size_t resultOffset = 40;
inline constexpr size_t commandOffset = 42;
inline constexpr size_t bytesOffset = 48;
inline constexpr uint32_t maxBytes = 32;
inline constexpr uint32_t selector = 2;
inline constexpr uint8_t commandReadBytes = 5;
inline constexpr uint8_t commandReadKeyInfo = 9;

// Fills a request (bytes 4..79 zeroed); a buffer under 80 bytes is left alone.
void request(std::span<uint8_t> buffer, uint32_t key, uint8_t command, uint32_t dataSize);
// (value size, type) of a successful key-info reply with a size of 1 to 32.
[[nodiscard]] std::optional<std::pair<uint32_t, uint32_t>> keyInfo(std::span<const uint8_t> reply);
// The decoded value of a successful reply.
[[nodiscard]] std::optional<double> value(std::span<const uint8_t> reply, uint32_t size, uint32_t type);
}  // namespace Packet

}  // namespace halvern::agent::services::FanMath
