#pragma once

// A 6-byte hardware address and an IPv4 address, with their text forms.

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace halvern::agent::services {

struct MACAddress {
  std::array<uint8_t, 6> bytes{};

  // Exactly 6 bytes; no other check.
  [[nodiscard]] static std::optional<MACAddress> fromBytes(std::span<const uint8_t> bytes);
  // "aa:bb:cc:dd:ee:ff" or "AA-BB-CC-DD-EE-FF": a unicast address only (not
  // all zero, group bit clear).
  [[nodiscard]] static std::optional<MACAddress> parse(std::string_view text);
  // Lower-case hex pairs joined by ":".
  [[nodiscard]] std::string description() const;

  auto operator<=>(const MACAddress&) const = default;
};

struct IPv4 {
  uint32_t value = 0;  // network byte order, as in a socket address

  static const IPv4 limitedBroadcast;

  // A dotted quad of at most 15 characters that inet_pton accepts.
  [[nodiscard]] static std::optional<IPv4> parse(std::string_view text);
  [[nodiscard]] std::string description() const;

  auto operator<=>(const IPv4&) const = default;
};

inline constexpr IPv4 IPv4::limitedBroadcast{0xFFFFFFFFu};

}  // namespace halvern::agent::services
