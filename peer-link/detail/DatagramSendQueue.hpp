#pragma once

#include <cstddef>
#include <deque>
#include <optional>

#include "base/Bytes.hpp"
#include "peer-link/PeerLinkError.hpp"

namespace halvern::peer_link::detail {

// The datagrams a connection has accepted but not yet written, bounded in
// bytes. A full queue refuses new datagrams (the caller sees the free space
// beforehand and decides what to drop); nothing queued is dropped silently.
class DatagramSendQueue {
 public:
  explicit DatagramSendQueue(size_t capacityBytes) : capacity_(capacityBytes) {}

  // Checks a datagram against the current size limit (absent: the peer takes
  // no datagrams) and the free space, then queues it. Errors are of the
  // datagram kind: "TooLarge", "UnsupportedByPeer", "SendBufferFull".
  [[nodiscard]] PeerLinkResult<void> push(base::Bytes datagram, std::optional<size_t> maxSize);

  [[nodiscard]] bool empty() const { return queue_.empty(); }
  [[nodiscard]] size_t size() const { return queue_.size(); }
  [[nodiscard]] const base::Bytes& front() const { return queue_.front(); }
  void pop();
  void clear();

  [[nodiscard]] size_t capacity() const { return capacity_; }
  [[nodiscard]] size_t queuedBytes() const { return queued_; }
  [[nodiscard]] size_t freeSpace() const { return capacity_ - queued_; }

 private:
  // An empty datagram still takes one byte of the budget, so the count of
  // queued entries stays bounded too.
  static size_t cost(const base::Bytes& d) { return d.empty() ? 1 : d.size(); }

  size_t capacity_;
  size_t queued_ = 0;
  std::deque<base::Bytes> queue_;
};

// The largest datagram payload that fits both the peer's DATAGRAM frame limit
// (its transport parameter; 0 = none accepted) and one packet on a path whose
// UDP payload limit is pathMaxUdpPayload, with a short header carrying a
// destination connection id of dcidLength bytes. Absent when the peer takes
// no datagrams.
[[nodiscard]] std::optional<size_t> maxDatagramPayload(uint64_t peerMaxFrameSize,
                                                       size_t pathMaxUdpPayload,
                                                       size_t dcidLength);

}  // namespace halvern::peer_link::detail
