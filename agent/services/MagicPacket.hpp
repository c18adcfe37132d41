#pragma once

// The wake-on-LAN magic packet, and its broadcast sender.

#include <cstdint>
#include <functional>
#include <span>
#include <vector>

#include "agent/services/MACAddress.hpp"

namespace halvern::agent::services {

struct MagicPacket {
  static constexpr uint16_t port = 9;
  static constexpr size_t kSize = 102;
  // Six 0xFF bytes, then the address sixteen times.
  [[nodiscard]] static std::vector<uint8_t> make(const MACAddress& mac);
};

struct MagicPacketSender {
  static constexpr uint64_t kCopySpacingMicros = 100'000;
  // Waits between copies; the default sleeps the calling thread.
  using Pause = std::function<void(uint64_t micros)>;

  // Sends `copies` copies (at least one) 100 ms apart as UDP broadcast from
  // a socket of its own; true when at least one copy went out whole.
  // Blocks for (copies - 1) x 100 ms.
  [[nodiscard]] static bool send(std::span<const uint8_t> packet, IPv4 to, uint16_t port, int copies,
                                 const Pause& pause = {});
};

}  // namespace halvern::agent::services
