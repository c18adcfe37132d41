#pragma once

#include <utility>  // before Asio, for g++ 12
#include <boost/asio/ip/udp.hpp>

#include <string>
#include <string_view>

#include "base/SocketError.hpp"

namespace halvern::base {

// An IPv4 or IPv6 address with port (and, for IPv6, scope).
using SocketAddress = boost::asio::ip::udp::endpoint;

// "1.2.3.4:5" or "[v6]:5" (a zone after '%' is allowed); only numeric hosts.
// Fails with invalidAddress.
[[nodiscard]] SocketResult<SocketAddress> parseSocketAddress(std::string_view text);

// The inverse: "1.2.3.4:5", "[::1]:5"; an IPv4-mapped IPv6 address is
// written as the IPv4 address it carries.
[[nodiscard]] std::string formatSocketAddress(const SocketAddress& endpoint);

}  // namespace halvern::base
