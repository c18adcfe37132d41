#pragma once

#include <cstdint>
#include <optional>

namespace halvern::viewer_protocol {

// The first byte of every datagram.
enum class DatagramType : uint8_t {
  video = 1,
  fec = 2,  // XOR repair
  cursorPosition = 3,
  audio = 4,
  feedback = 5,
  ping = 6,
  nack = 7,
  pointer = 8,
  inputBatch = 9,
  audioReport = 10,
  fecReedSolomon = 11,
};

// The type named by a first byte; none for a byte outside 1 to 11.
[[nodiscard]] constexpr std::optional<DatagramType> datagramType(uint8_t rawValue) {
  if (rawValue < 1 || rawValue > 11) return std::nullopt;
  return static_cast<DatagramType>(rawValue);
}

}  // namespace halvern::viewer_protocol
