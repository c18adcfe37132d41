#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>

#include "base/SocketAddress.hpp"
#include "browser-webrtc/src/stun/TransactionId.hpp"

namespace halvern::browser_webrtc::stun {

// XOR-MAPPED-ADDRESS, XOR-PEER-ADDRESS and XOR-RELAYED-ADDRESS values:
// reserved byte, family (1 IPv4, 2 IPv6), port XOR 0x2112, then the address
// XOR the cookie (and, for IPv6, the transaction id).
//
// Nothing for values shorter than 8 bytes, an IPv6 value shorter than 20
// bytes, or another family. IPv6 results have flow information and scope 0.
[[nodiscard]] std::optional<base::SocketAddress> decodeXorAddress(std::span<const uint8_t> value, const TransactionId& id);

// The encoded value: 8 bytes for IPv4, 20 for IPv6 (the returned size).
struct XorAddressValue {
  std::array<uint8_t, 20> bytes{};
  size_t size = 0;
  [[nodiscard]] std::span<const uint8_t> view() const { return std::span<const uint8_t>(bytes.data(), size); }
};
[[nodiscard]] XorAddressValue encodeXorAddress(const base::SocketAddress& address, const TransactionId& id);

}  // namespace halvern::browser_webrtc::stun
