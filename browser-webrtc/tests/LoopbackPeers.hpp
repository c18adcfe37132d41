#pragma once

// Our socket types around the real TURN peers of test-support (coturn and
// an echo peer on 127.0.0.1).

#include <poll.h>

#include <optional>
#include <span>

#include "base/SocketAddress.hpp"
#include "base/linux/UdpSocket.hpp"
#include "test-support/CoturnServer.hpp"

namespace halvern::browser_webrtc::testing {

// 127.0.0.1:`port`, where the test-support peers listen.
inline base::SocketAddress loopback(uint16_t port) {
  return base::SocketAddress(*base::parseIpAddress("127.0.0.1"), port);
}

// Waits up to `timeoutMs` for a datagram on `socket`.
inline std::optional<base::UdpSocket::Received> receiveWithin(base::UdpSocket& socket, std::span<uint8_t> buffer,
                                                              int timeoutMs) {
  pollfd p{socket.nativeHandle(), POLLIN, 0};
  if (::poll(&p, 1, timeoutMs) <= 0) return std::nullopt;
  auto got = socket.receiveFrom(buffer);
  if (!got) return std::nullopt;
  return *got;
}

}  // namespace halvern::browser_webrtc::testing
