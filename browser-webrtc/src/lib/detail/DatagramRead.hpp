#pragma once

#include <cstddef>
#include <expected>
#include <span>

#include "base/SocketAddress.hpp"

namespace halvern::browser_webrtc::detail {

struct DatagramRead {
  size_t length = 0;      // the datagram's full length, also when it did not fit
  base::SocketAddress from;
  bool truncated = false;  // longer than the buffer: the bytes read are not the whole datagram
};

// One datagram from a non-blocking socket; the errno on failure (EAGAIN
// when nothing waits). A datagram longer than `buffer` is reported as
// truncated (MSG_TRUNC) so that the caller can drop it rather than pass on
// a cut-short one.
[[nodiscard]] std::expected<DatagramRead, int> readDatagram(int fd, std::span<uint8_t> buffer);

}  // namespace halvern::browser_webrtc::detail
