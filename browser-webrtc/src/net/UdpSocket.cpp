/*
 * Wraps a UDP descriptor so that exactly one object closes it, and turns failed system calls into
 * errno values. Addresses pass through SocketAddress in both directions. A socket blocks after
 * bind; setNonBlocking has to be called before receiveFrom can return EAGAIN instead of waiting.
 */
#include "browser-webrtc/src/net/UdpSocket.hpp"

#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

namespace halvern::browser_webrtc {

std::expected<UdpSocket, int> UdpSocket::bind(const SocketAddress& local) {
  sockaddr_storage storage{};
  const socklen_t length = local.toSockaddr(storage);
  const int fd = ::socket(local.ip.isV4() ? AF_INET : AF_INET6, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return std::unexpected(errno);
  // Owned from here on, so the error return below closes the descriptor. The errno value is copied
  // into the result before that close can change it.
  UdpSocket socket(fd);
  if (!local.ip.isV4()) {
    // An IPv6 socket carries IPv6 only, so it never shadows an IPv4 one.
    const int on = 1;
    (void)::setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &on, sizeof on);
  }
  if (::bind(fd, reinterpret_cast<const sockaddr*>(&storage), length) != 0) return std::unexpected(errno);
  return socket;
}

// The source is left at -1, which its destructor skips; otherwise both objects would close the
// same descriptor.
UdpSocket::UdpSocket(UdpSocket&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}

UdpSocket& UdpSocket::operator=(UdpSocket&& other) noexcept {
  // Without this test a self-move would close the descriptor and then keep its number.
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = std::exchange(other.fd_, -1);
  }
  return *this;
}

UdpSocket::~UdpSocket() {
  if (fd_ >= 0) ::close(fd_);
}

std::expected<void, int> UdpSocket::setNonBlocking() {
  // The current flags are read first so that setting O_NONBLOCK leaves the others as they were.
  const int flags = ::fcntl(fd_, F_GETFL);
  if (flags < 0 || ::fcntl(fd_, F_SETFL, flags | O_NONBLOCK) != 0) return std::unexpected(errno);
  return {};
}

// Asks the kernel, so after a bind to port 0 this gives the port actually chosen.
std::expected<SocketAddress, int> UdpSocket::localAddress() const {
  sockaddr_storage storage{};
  socklen_t length = sizeof storage;
  if (::getsockname(fd_, reinterpret_cast<sockaddr*>(&storage), &length) != 0) return std::unexpected(errno);
  auto address = SocketAddress::fromSockaddr(reinterpret_cast<const sockaddr*>(&storage), length);
  if (!address) return std::unexpected(EAFNOSUPPORT);
  return *address;
}

std::expected<void, int> UdpSocket::sendTo(std::span<const uint8_t> bytes, const SocketAddress& to) const {
  sockaddr_storage storage{};
  const socklen_t length = to.toSockaddr(storage);
  const ssize_t sent =
      ::sendto(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL, reinterpret_cast<const sockaddr*>(&storage), length);
  // A datagram is sent whole or not at all, so there is no partial count to handle.
  if (sent < 0) return std::unexpected(errno);
  return {};
}

std::expected<UdpSocket::Received, int> UdpSocket::receiveFrom(std::span<uint8_t> buffer) const {
  sockaddr_storage storage{};
  socklen_t length = sizeof storage;
  const ssize_t got =
      ::recvfrom(fd_, buffer.data(), buffer.size(), 0, reinterpret_cast<sockaddr*>(&storage), &length);
  // Zero is not an error or an end of stream here: an empty datagram is returned as a Received of
  // length 0.
  if (got < 0) return std::unexpected(errno);
  auto from = SocketAddress::fromSockaddr(reinterpret_cast<const sockaddr*>(&storage), length);
  if (!from) return std::unexpected(EAFNOSUPPORT);
  return Received{static_cast<size_t>(got), *from};
}

}  // namespace halvern::browser_webrtc
