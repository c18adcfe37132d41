#pragma once

#include <utility>  // before Asio, for g++ 12
#include <boost/asio/ip/udp.hpp>

#include <sys/socket.h>

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "base/SocketError.hpp"

namespace halvern::base {

// An IPv4 or IPv6 address, without port. An IPv4-mapped IPv6 address is an
// IPv6 address here; to_string() writes the usual texts ("192.0.2.1",
// "2001:db8::1", "::ffff:10.0.0.1").
using IpAddress = boost::asio::ip::address;

// An IPv4 or IPv6 address with port (and, for IPv6, scope). Equality
// compares address, scope and port.
using SocketAddress = boost::asio::ip::udp::endpoint;

// "1.2.3.4:5" or "[v6]:5" (a zone after '%' is allowed); only numeric hosts,
// the port in at most 5 decimal digits. Fails with invalidAddress.
[[nodiscard]] SocketResult<SocketAddress> parseSocketAddress(std::string_view text);

// The inverse: "1.2.3.4:5", "[::1]:5"; an IPv4-mapped IPv6 address is
// written as the IPv4 address it carries.
[[nodiscard]] std::string formatSocketAddress(const SocketAddress& endpoint);

// Numeric text only ("192.0.2.1", "2001:db8::1"); host names and zone
// suffixes fail with invalidAddress.
[[nodiscard]] SocketResult<IpAddress> parseIpAddress(std::string_view text);

// An address in network order: 4 bytes for IPv4, 16 for IPv6.
struct IpAddressBytes {
  std::array<uint8_t, 16> bytes{};
  size_t size = 0;

  [[nodiscard]] std::span<const uint8_t> view() const { return {bytes.data(), size}; }
};
[[nodiscard]] IpAddressBytes ipAddressBytes(const IpAddress& address);

// An AF_INET or AF_INET6 address from the system (getifaddrs, recvfrom):
// nothing for another family or a length too short for its family.
[[nodiscard]] std::optional<SocketAddress> socketAddressFromSockaddr(const sockaddr* address, socklen_t length);

}  // namespace halvern::base
