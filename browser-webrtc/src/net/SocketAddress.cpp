/*
 * Converts IP addresses and ports between text, the value types and the sockets API's sockaddr
 * structures. Address bytes are kept in network order throughout and copied unchanged, while port
 * and flow information are held in host order and swapped only at the sockaddr boundary. Parsing
 * is strict and reports failure as an empty optional. SocketAddress splits off and checks the port
 * itself and leaves the host part to IpAddress.
 */
#include "browser-webrtc/src/net/SocketAddress.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <algorithm>
#include <cstring>

namespace halvern::browser_webrtc {

IpAddress IpAddress::v4(std::array<uint8_t, 4> bytes) {
  IpAddress a;
  a.family_ = IpFamily::v4;
  std::copy(bytes.begin(), bytes.end(), a.bytes_.begin());
  return a;
}

IpAddress IpAddress::v6(std::array<uint8_t, 16> bytes) {
  IpAddress a;
  a.family_ = IpFamily::v6;
  a.bytes_ = bytes;
  return a;
}

std::optional<IpAddress> IpAddress::parse(std::string_view text) {
  // inet_pton needs a terminated string; addresses are short.
  if (text.empty() || text.size() > INET6_ADDRSTRLEN) return std::nullopt;
  char buffer[INET6_ADDRSTRLEN + 1];
  std::memcpy(buffer, text.data(), text.size());
  buffer[text.size()] = '\0';
  // A colon decides the family: every IPv6 text has one and no IPv4 text does.
  if (text.find(':') == std::string_view::npos) {
    std::array<uint8_t, 4> v4{};
    // inet_pton returns 0 for malformed text and -1 for an unsupported family, so only 1 counts as
    // success.
    if (inet_pton(AF_INET, buffer, v4.data()) != 1) return std::nullopt;
    return IpAddress::v4(v4);
  }
  std::array<uint8_t, 16> v6{};
  if (inet_pton(AF_INET6, buffer, v6.data()) != 1) return std::nullopt;
  return IpAddress::v6(v6);
}

std::span<const uint8_t> IpAddress::bytes() const {
  return std::span<const uint8_t>(bytes_.data(), isV4() ? 4 : 16);
}

bool IpAddress::isLoopback() const {
  if (isV4()) return bytes_[0] == 127;
  static constexpr std::array<uint8_t, 16> kLoopback{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
  return bytes_ == kLoopback;
}

std::string IpAddress::toString() const {
  // Zeroed so that a failed inet_ntop yields an empty string instead of stray bytes.
  char buffer[INET6_ADDRSTRLEN] = {};
  inet_ntop(isV4() ? AF_INET : AF_INET6, bytes_.data(), buffer, sizeof buffer);
  return buffer;
}

std::optional<SocketAddress> SocketAddress::parse(std::string_view text) {
  std::string_view host;
  std::string_view port;
  if (!text.empty() && text.front() == '[') {
    const auto close = text.find(']');
    // The bound is tested before the character after the bracket is read. For [::1]:80 the bracket
    // is at 4, the host is the 3 characters from 1, and the port starts at 6.
    if (close == std::string_view::npos || close + 1 >= text.size() || text[close + 1] != ':') return std::nullopt;
    host = text.substr(1, close - 1);
    port = text.substr(close + 2);
    if (host.find(':') == std::string_view::npos) return std::nullopt;  // brackets hold IPv6 only
  } else {
    // Splitting at the last colon leaves any earlier one in the host, which exposes unbracketed
    // IPv6: ::1:80 would give the host ::1 and is refused.
    const auto colon = text.rfind(':');
    if (colon == std::string_view::npos) return std::nullopt;
    host = text.substr(0, colon);
    port = text.substr(colon + 1);
    if (host.find(':') != std::string_view::npos) return std::nullopt;  // IPv6 needs brackets
  }
  // Five digits reach at most 99999, so the sum below cannot overflow and the range check after it
  // is enough. Leading zeros pass: 00080 is port 80.
  if (port.empty() || port.size() > 5) return std::nullopt;
  uint32_t value = 0;
  for (const char c : port) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<uint32_t>(c - '0');
  }
  if (value > 65535) return std::nullopt;
  const auto ip = IpAddress::parse(host);
  if (!ip) return std::nullopt;
  return SocketAddress{*ip, static_cast<uint16_t>(value), 0, 0};
}

// The length must cover the whole structure of the stated family before anything is copied. Other
// families and short lengths give an empty result.
std::optional<SocketAddress> SocketAddress::fromSockaddr(const sockaddr* address, socklen_t length) {
  if (address == nullptr) return std::nullopt;
  if (address->sa_family == AF_INET && length >= static_cast<socklen_t>(sizeof(sockaddr_in))) {
    sockaddr_in in{};
    // Copied rather than cast, so the caller's pointer needs no particular alignment.
    std::memcpy(&in, address, sizeof in);
    std::array<uint8_t, 4> bytes{};
    std::memcpy(bytes.data(), &in.sin_addr, 4);
    return SocketAddress{IpAddress::v4(bytes), ntohs(in.sin_port), 0, 0};
  }
  if (address->sa_family == AF_INET6 && length >= static_cast<socklen_t>(sizeof(sockaddr_in6))) {
    sockaddr_in6 in{};
    std::memcpy(&in, address, sizeof in);
    std::array<uint8_t, 16> bytes{};
    std::memcpy(bytes.data(), &in.sin6_addr, 16);
    return SocketAddress{IpAddress::v6(bytes), ntohs(in.sin6_port), ntohl(in.sin6_flowinfo), in.sin6_scope_id};
  }
  return std::nullopt;
}

socklen_t SocketAddress::toSockaddr(sockaddr_storage& out) const {
  // Clears the whole storage, as the structures copied in are shorter than it. The returned length
  // tells the system calls how much of it is the address.
  std::memset(&out, 0, sizeof out);
  if (ip.isV4()) {
    sockaddr_in in{};
    in.sin_family = AF_INET;
    in.sin_port = htons(port);
    std::memcpy(&in.sin_addr, ip.bytes().data(), 4);
    std::memcpy(&out, &in, sizeof in);
    return sizeof in;
  }
  sockaddr_in6 in{};
  in.sin6_family = AF_INET6;
  in.sin6_port = htons(port);
  in.sin6_flowinfo = htonl(flowInfo);
  in.sin6_scope_id = scopeId;
  std::memcpy(&in.sin6_addr, ip.bytes().data(), 16);
  std::memcpy(&out, &in, sizeof in);
  return sizeof in;
}

// The IPv6 text omits flow information and scope id, so parsing it back gives 0 for both, and a
// link-local address loses its interface.
std::string SocketAddress::toString() const {
  if (ip.isV4()) return ip.toString() + ":" + std::to_string(port);
  return "[" + ip.toString() + "]:" + std::to_string(port);
}

}  // namespace halvern::browser_webrtc
