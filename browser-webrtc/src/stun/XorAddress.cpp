/*
 * Converts socket addresses to and from the XORed form that STUN attributes carry. Both directions
 * build the same mask, and XOR undoes itself, so decoding an IPv6 address needs the transaction id
 * it was encoded with. IPv4 uses only the cookie part of the mask.
 */
#include "browser-webrtc/src/stun/XorAddress.hpp"

#include "browser-webrtc/src/stun/StunConstants.hpp"

namespace halvern::browser_webrtc::stun {
namespace {

// The 16 bytes an address is XORed with: the cookie, then the transaction id.
std::array<uint8_t, 16> xorMask(const TransactionId& id) {
  std::array<uint8_t, 16> mask{};
  mask[0] = static_cast<uint8_t>(kMagicCookie >> 24);
  mask[1] = static_cast<uint8_t>(kMagicCookie >> 16);
  mask[2] = static_cast<uint8_t>(kMagicCookie >> 8);
  mask[3] = static_cast<uint8_t>(kMagicCookie);
  for (size_t i = 0; i < id.size(); ++i) mask[4 + i] = id[i];
  return mask;
}

}  // namespace

std::optional<base::SocketAddress> decodeXorAddress(std::span<const uint8_t> value, const TransactionId& id) {
  if (value.size() < 8) return std::nullopt;
  const uint8_t family = value[1];
  const auto mask = xorMask(id);
  // Port 3478 is 0x0D96 and travels as 0x2C84, which is 0x0D96 XOR 0x2112.
  const auto port = static_cast<uint16_t>(((value[2] << 8) | value[3]) ^ (kMagicCookie >> 16));
  if (family == 1) {
    std::array<uint8_t, 4> ip{};
    // For example, the bytes E1 12 A6 43 decode to 192.0.2.1.
    for (size_t i = 0; i < 4; ++i) ip[i] = value[4 + i] ^ mask[i];
    return base::SocketAddress(base::IpAddress(boost::asio::ip::address_v4(ip)), port);
  }
  if (family == 2) {
    // The check at the top covers only the IPv4 size; the loop below reads up to value[19].
    if (value.size() < 20) return std::nullopt;
    std::array<uint8_t, 16> ip{};
    for (size_t i = 0; i < 16; ++i) ip[i] = value[4 + i] ^ mask[i];
    return base::SocketAddress(base::IpAddress(boost::asio::ip::address_v6(ip)), port);
  }
  return std::nullopt;
}

XorAddressValue encodeXorAddress(const base::SocketAddress& address, const TransactionId& id) {
  XorAddressValue out;
  const auto mask = xorMask(id);
  const auto port = static_cast<uint16_t>(address.port() ^ (kMagicCookie >> 16));
  out.bytes[0] = 0;
  out.bytes[1] = address.address().is_v4() ? 1 : 2;
  out.bytes[2] = static_cast<uint8_t>(port >> 8);
  out.bytes[3] = static_cast<uint8_t>(port);
  const auto ip = base::ipAddressBytes(address.address());
  for (size_t i = 0; i < ip.size; ++i) out.bytes[4 + i] = ip.bytes[i] ^ mask[i];
  // Four bytes of reserved, family and port precede the address, giving 8 or 20.
  out.size = 4 + ip.size;
  return out;
}

}  // namespace halvern::browser_webrtc::stun
