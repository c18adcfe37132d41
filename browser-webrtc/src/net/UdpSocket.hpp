#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <span>

#include "browser-webrtc/src/net/SocketAddress.hpp"

namespace halvern::browser_webrtc {

// A UDP socket that owns its descriptor. Errors are errno values.
class UdpSocket {
 public:
  // Binds a new socket to `local` (port 0 picks a free port).
  [[nodiscard]] static std::expected<UdpSocket, int> bind(const SocketAddress& local);

  UdpSocket() = default;
  UdpSocket(UdpSocket&& other) noexcept;
  UdpSocket& operator=(UdpSocket&& other) noexcept;
  UdpSocket(const UdpSocket&) = delete;
  UdpSocket& operator=(const UdpSocket&) = delete;
  ~UdpSocket();

  [[nodiscard]] bool isOpen() const { return fd_ >= 0; }
  [[nodiscard]] int fd() const { return fd_; }

  [[nodiscard]] std::expected<void, int> setNonBlocking();
  [[nodiscard]] std::expected<SocketAddress, int> localAddress() const;
  [[nodiscard]] std::expected<void, int> sendTo(std::span<const uint8_t> bytes, const SocketAddress& to) const;

  struct Received {
    size_t length = 0;
    SocketAddress from;
  };
  // One datagram into `buffer`; EAGAIN when nothing is waiting on a
  // non-blocking socket. A datagram longer than the buffer is cut short.
  [[nodiscard]] std::expected<Received, int> receiveFrom(std::span<uint8_t> buffer) const;

 private:
  explicit UdpSocket(int fd) : fd_(fd) {}
  int fd_ = -1;
};

}  // namespace halvern::browser_webrtc
