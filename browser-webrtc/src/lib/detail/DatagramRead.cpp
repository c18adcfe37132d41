/*
 * Reads one datagram with its sender and reports its full size, even when the buffer was too
 * small.
 */
#include "browser-webrtc/src/lib/detail/DatagramRead.hpp"

#include <sys/socket.h>

#include <cerrno>

namespace halvern::browser_webrtc::detail {

std::expected<DatagramRead, int> readDatagram(int fd, std::span<uint8_t> buffer) {
  sockaddr_storage from{};
  socklen_t fromLength = sizeof from;
  // MSG_TRUNC makes recvfrom return the datagram's real length.
  const ssize_t n = ::recvfrom(fd, buffer.data(), buffer.size(), MSG_TRUNC, reinterpret_cast<sockaddr*>(&from),
                               &fromLength);
  if (n < 0) return std::unexpected(errno);
  DatagramRead out;
  out.length = static_cast<size_t>(n);
  // A 2000-byte datagram read into 1500 bytes gives length 2000, so `length` may exceed what the
  // buffer holds.
  out.truncated = out.length > buffer.size();
  const auto address = base::socketAddressFromSockaddr(reinterpret_cast<const sockaddr*>(&from), fromLength);
  // The datagram has already left the socket's queue by then.
  if (!address) return std::unexpected(EAFNOSUPPORT);
  out.from = *address;
  return out;
}

}  // namespace halvern::browser_webrtc::detail
