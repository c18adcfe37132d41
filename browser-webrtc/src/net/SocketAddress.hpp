#pragma once

#include <sys/socket.h>

#include <array>
#include <compare>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace halvern::browser_webrtc {

enum class IpFamily : uint8_t { v4, v6 };

// An IPv4 or IPv6 address, without port or scope. Unused bytes of an IPv4
// value stay zero so that defaulted comparison is exact.
class IpAddress {
 public:
  IpAddress() = default;
  [[nodiscard]] static IpAddress v4(std::array<uint8_t, 4> bytes);
  [[nodiscard]] static IpAddress v6(std::array<uint8_t, 16> bytes);
  // Numeric text only ("192.0.2.1", "2001:db8::1"); host names and scope
  // suffixes do not parse.
  [[nodiscard]] static std::optional<IpAddress> parse(std::string_view text);

  [[nodiscard]] IpFamily family() const { return family_; }
  [[nodiscard]] bool isV4() const { return family_ == IpFamily::v4; }
  // 4 or 16 bytes, network order.
  [[nodiscard]] std::span<const uint8_t> bytes() const;
  // 127.0.0.0/8 or ::1.
  [[nodiscard]] bool isLoopback() const;
  [[nodiscard]] std::string toString() const;

  auto operator<=>(const IpAddress&) const = default;

 private:
  IpFamily family_ = IpFamily::v4;
  std::array<uint8_t, 16> bytes_{};
};

// An IP address with port; IPv6 values also carry flow information and scope
// id. Equality compares all of them.
struct SocketAddress {
  IpAddress ip;
  uint16_t port = 0;
  uint32_t flowInfo = 0;
  uint32_t scopeId = 0;

  // "a.b.c.d:port" or "[v6]:port", numeric only, port 0 to 65535 in decimal.
  [[nodiscard]] static std::optional<SocketAddress> parse(std::string_view text);
  [[nodiscard]] static std::optional<SocketAddress> fromSockaddr(const sockaddr* address, socklen_t length);

  // Writes the address into `out` and returns its length.
  socklen_t toSockaddr(sockaddr_storage& out) const;
  // "address:port", IPv6 in brackets.
  [[nodiscard]] std::string toString() const;

  auto operator<=>(const SocketAddress&) const = default;
};

}  // namespace halvern::browser_webrtc
