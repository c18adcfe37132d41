/*
 * Admits outgoing datagrams against a size limit and a byte budget, and works out that size limit
 * from the peer's frame limit and the path's packet size. Push and pop charge a datagram the same
 * cost, which keeps queued_ equal to the cost of what is queued and within the capacity.
 */
#include "peer-link/detail/DatagramSendQueue.hpp"

#include <algorithm>
#include <string>

namespace halvern::peer_link::detail {
namespace {

// QUIC spends two bits of the first byte on the length, which leaves six bits, 0 to 63, for a
// one-byte value.
size_t varintLength(uint64_t n) {
  if (n < 64) return 1;
  if (n < 16384) return 2;
  if (n < (1ull << 30)) return 4;
  return 8;
}

// Short header: flags byte, destination connection id, packet number (up to
// 4 bytes), and the 16-byte AEAD tag after the payload.
constexpr size_t kShortHeaderFixed = 1 + 4 + 16;

}  // namespace

PeerLinkResult<void> DatagramSendQueue::push(base::Bytes datagram, std::optional<size_t> maxSize) {
  if (!maxSize) {
    return peerLinkFailure(PeerLinkError::Kind::datagram,
                           "UnsupportedByPeer: the peer accepts no datagrams");
  }
  if (datagram.size() > *maxSize) {
    return peerLinkFailure(PeerLinkError::Kind::datagram,
                           "TooLarge: " + std::to_string(datagram.size()) +
                               " bytes, the limit is " + std::to_string(*maxSize));
  }
  size_t c = cost(datagram);
  if (c > freeSpace()) {
    return peerLinkFailure(PeerLinkError::Kind::datagram,
                           "SendBufferFull: " + std::to_string(freeSpace()) + " bytes free");
  }
  queued_ += c;
  queue_.push_back(std::move(datagram));
  return {};
}

// The queue must not be empty, as front() is read unchecked.
void DatagramSendQueue::pop() {
  queued_ -= cost(queue_.front());
  queue_.pop_front();
}

void DatagramSendQueue::clear() {
  queue_.clear();
  queued_ = 0;
}

std::optional<size_t> maxDatagramPayload(uint64_t peerMaxFrameSize, size_t pathMaxUdpPayload,
                                         size_t dcidLength) {
  if (peerMaxFrameSize == 0) return std::nullopt;
  // Frame: type byte, length varint, payload; within the peer's limit.
  size_t byFrame = 0;
  if (peerMaxFrameSize > 1) {
    uint64_t room = peerMaxFrameSize - 1;
    // For a peer limit of 100, room is 99 and its length takes 2 bytes, so n is 97 and the frame
    // is 1 + 2 + 97 = 100.
    uint64_t n = room > varintLength(room) ? room - varintLength(room) : 0;
    while (n > 0 && 1 + varintLength(n) + n > peerMaxFrameSize) --n;
    byFrame = static_cast<size_t>(n);
  }
  size_t overhead = kShortHeaderFixed + dcidLength;
  size_t byPacket = 0;
  // The comparison keeps the unsigned subtraction from wrapping. A 1200-byte path with a 16-byte
  // id has 37 bytes of overhead; 1162 remain after the type byte, and a 2-byte length leaves 1160.
  if (pathMaxUdpPayload > overhead + 1) {
    size_t room = pathMaxUdpPayload - overhead - 1;
    byPacket = room > varintLength(room) ? room - varintLength(room) : 0;
  }
  return std::min(byFrame, byPacket);
}

}  // namespace halvern::peer_link::detail
