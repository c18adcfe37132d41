/*
 * Turns numeric address texts, socket endpoints and kernel sockaddrs into one another. The two
 * parsers split or screen the text themselves and leave the address proper to Asio's make_address,
 * so no name lookup takes place, and a refusal carries the offending text in its message. The
 * other functions start from an address that is already binary and differ in how they treat
 * IPv4-mapped IPv6: formatting unwraps it, the byte form keeps its 16 bytes.
 */
#include "base/SocketAddress.hpp"

#include <netinet/in.h>

#include <charconv>
#include <cstring>

namespace halvern::base {

SocketResult<SocketAddress> parseSocketAddress(std::string_view text) {
  auto bad = [&](const char* why) {
    return socketFailure(SocketError::Kind::invalidAddress,
                           std::string(why) + ": " + std::string(text));
  };
  std::string_view host;
  std::string_view port;
  if (!text.empty() && text.front() == '[') {
    size_t close = text.find(']');
    if (close == std::string_view::npos || close + 1 >= text.size() || text[close + 1] != ':') {
      return bad("not a socket address");
    }
    // For "[::1]:53", close is 4, so the host is the 3 characters from index 1 and the port starts
    // at index 6.
    host = text.substr(1, close - 1);
    port = text.substr(close + 2);
  } else {
    size_t colon = text.rfind(':');
    // The first and the last colon must be the same one. "::1:53" is refused here, since nothing
    // tells where its address ends.
    if (colon == std::string_view::npos || text.find(':') != colon) {
      return bad("not a socket address");
    }
    host = text.substr(0, colon);
    port = text.substr(colon + 1);
  }
  unsigned value = 0;
  auto [end, ec] = std::from_chars(port.data(), port.data() + port.size(), value);
  // from_chars stops at the first character that is not a digit, so the end check refuses "80x".
  // The length check refuses "000080", which would otherwise pass as 80; "99999" passes it and
  // falls to the range check.
  if (port.empty() || port.size() > 5 || ec != std::errc() || end != port.data() + port.size() || value > 65535) {
    return bad("bad port in socket address");
  }
  boost::system::error_code parseError;
  auto address = boost::asio::ip::make_address(std::string(host), parseError);
  if (parseError) return bad("not a numeric address");
  if (text.front() == '[' && !address.is_v6()) return bad("brackets around an IPv4 address");
  if (text.front() != '[' && address.is_v6()) return bad("IPv6 address without brackets");
  return SocketAddress(address, static_cast<uint16_t>(value));
}

std::string formatSocketAddress(const SocketAddress& endpoint) {
  auto address = endpoint.address();
  if (address.is_v6() && address.to_v6().is_v4_mapped()) {
    address = boost::asio::ip::make_address_v4(boost::asio::ip::v4_mapped, address.to_v6());
  }
  std::string port = std::to_string(endpoint.port());
  if (address.is_v6()) return "[" + address.to_string() + "]:" + port;
  return address.to_string() + ":" + port;
}

SocketResult<IpAddress> parseIpAddress(std::string_view text) {
  auto bad = [&] {
    return socketFailure(SocketError::Kind::invalidAddress, "not a numeric address: " + std::string(text));
  };
  // make_address would accept a zone such as "fe80::1%eth0", so the percent sign is refused first.
  if (text.empty() || text.find('%') != std::string_view::npos) return bad();
  boost::system::error_code parseError;
  auto address = boost::asio::ip::make_address(std::string(text), parseError);
  if (parseError) return bad();
  return address;
}

IpAddressBytes ipAddressBytes(const IpAddress& address) {
  IpAddressBytes out;
  if (address.is_v4()) {
    const auto bytes = address.to_v4().to_bytes();
    std::memcpy(out.bytes.data(), bytes.data(), bytes.size());
    out.size = bytes.size();
  } else {
    const auto bytes = address.to_v6().to_bytes();
    std::memcpy(out.bytes.data(), bytes.data(), bytes.size());
    out.size = bytes.size();
  }
  return out;
}

std::optional<SocketAddress> socketAddressFromSockaddr(const sockaddr* address, socklen_t length) {
  if (address == nullptr) return std::nullopt;
  size_t size = 0;
  if (address->sa_family == AF_INET) size = sizeof(sockaddr_in);
  if (address->sa_family == AF_INET6) size = sizeof(sockaddr_in6);
  // A longer length is fine, as when the caller passes a whole sockaddr_storage; just the family's
  // own size is copied below.
  if (size == 0 || length < static_cast<socklen_t>(size)) return std::nullopt;
  SocketAddress out;
  std::memcpy(static_cast<void*>(out.data()), address, size);
  out.resize(size);
  return out;
}

}  // namespace halvern::base
