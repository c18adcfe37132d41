/*
 * Keeps a ring of recently sent video datagrams to reuse as padding. offer() copies a qualifying
 * datagram into the write slot and sets the retransmission flag there, leaving the caller's bytes
 * alone; peek() returns a view into that storage, which a later offer() can overwrite.
 */
#include "media-transport/detail/PaddingCopies.hpp"

#include <algorithm>
#include <cstring>

#include "viewer-protocol/VideoFlags.hpp"

namespace halvern::media_transport::detail {

PaddingCopies::PaddingCopies(int64_t slotSize)
    : slotSize_(std::max<int64_t>(slotSize, 0)), storage_(static_cast<size_t>(slots * slotSize_), 0) {}

void PaddingCopies::offer(base::ByteView datagram) {
  const auto n = static_cast<int64_t>(datagram.size());
  if (n < 16 || n > slotSize_ || datagram[0] != 1) return;
  if ((datagram[10] & viewer_protocol::VideoFlags::retransmission.rawValue) != 0) return;
  uint8_t* slot = storage_.data() + write_ * slotSize_;
  std::memcpy(slot, datagram.data(), static_cast<size_t>(n));
  slot[10] = static_cast<uint8_t>(slot[10] | viewer_protocol::VideoFlags::retransmission.rawValue);
  lengths_[static_cast<size_t>(write_)] = n;
  write_ = (write_ + 1) % slots;
  stored_ = std::min(stored_ + 1, slots);
}

base::ByteView PaddingCopies::peek() const {
  // Adding slots keeps the sum from going negative: with write_ 2, stored_ 8 and next_ 0 it gives
  // slot 2, the oldest.
  const int64_t index = (write_ - stored_ + slots + next_ % stored_) % slots;
  return {storage_.data() + index * slotSize_, static_cast<size_t>(lengths_[static_cast<size_t>(index)])};
}

}  // namespace halvern::media_transport::detail
