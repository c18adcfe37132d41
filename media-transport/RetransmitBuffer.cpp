/*
 * Keeps recently sent datagrams in a byte ring, to be found again by frame number and fragment
 * index. beginFrame comes before the frame's append calls, which must follow in fragment order,
 * since a fragment's slot is the frame's first slot plus its index. Old data is simply
 * overwritten; slot detects this from counters that only grow.
 */
#include "media-transport/RetransmitBuffer.hpp"

#include <algorithm>
#include <cstring>

namespace halvern::media_transport {

RetransmitBuffer::RetransmitBuffer(int64_t byteCapacity, int64_t slotCount, int64_t frameCount)
    : byteCapacity_(std::max<int64_t>(byteCapacity, 0)),
      arena_(static_cast<size_t>(byteCapacity_), 0),
      slots_(static_cast<size_t>(std::max<int64_t>(slotCount, 1))),
      frames_(static_cast<size_t>(std::max<int64_t>(frameCount, 1))) {}

void RetransmitBuffer::beginFrame(uint32_t seq, int64_t fragments, uint64_t nowMicros) {
  frames_[seq % frames_.size()] = {seq, slotsWritten_, fragments, nowMicros, true};
  currentSeq_ = seq;
  currentNext_ = 0;
}

void RetransmitBuffer::append(base::ByteView datagram) {
  const auto n = static_cast<int64_t>(datagram.size());
  Slot& s = slots_[slotsWritten_ % slots_.size()];
  if (n > 0 && n <= byteCapacity_) {
    const auto capacity = static_cast<uint64_t>(byteCapacity_);
    uint64_t p = writePosition_;
    uint64_t o = p % capacity;
    // With capacity 1000, position 950 and 100 bytes, the position skips to 1000, the data lands
    // at offset 0 and writePosition_ becomes 1100.
    if (o + static_cast<uint64_t>(n) > capacity) {
      // Never wrap inside the arena: skip to the start of the next lap.
      p += capacity - o;
      o = 0;
    }
    std::memcpy(arena_.data() + o, datagram.data(), datagram.size());
    s = {p, n, currentSeq_, currentNext_, 0, 0};
    writePosition_ = p + static_cast<uint64_t>(n);
  } else {
    // An empty or oversized datagram still uses up a slot, which keeps later fragments of the
    // frame at their expected index.
    s = {0, 0, 0, -1, 0, 0};
  }
  slotsWritten_ += 1;
  currentNext_ += 1;
}

const RetransmitBuffer::FrameRecord* RetransmitBuffer::frame(uint32_t seq) const {
  const FrameRecord& r = frames_[seq % frames_.size()];
  if (!r.valid || r.seq != seq) return nullptr;
  return &r;
}

std::optional<int64_t> RetransmitBuffer::slot(uint32_t seq, int64_t fragment, uint64_t now,
                                              uint64_t maxAgeMicros) const {
  const FrameRecord* r = frame(seq);
  if (!r || fragment < 0 || fragment >= r->fragments || maxAgeMicros < now - r->sentMicros) return std::nullopt;
  const uint64_t n = r->firstSlot + static_cast<uint64_t>(fragment);
  if (n >= slotsWritten_ || slotsWritten_ - n > slots_.size()) return std::nullopt;
  const auto index = static_cast<int64_t>(n % slots_.size());
  const Slot& s = slots_[static_cast<size_t>(index)];
  if (s.length <= 0 || s.seq != seq || s.fragment != fragment) return std::nullopt;
  // The bytes survive while no more than one capacity was written since their start, skipped space
  // included.
  const bool intact = byteCapacity_ == 0 ? s.position == writePosition_
                                         : writePosition_ - s.position <= static_cast<uint64_t>(byteCapacity_);
  if (!intact) return std::nullopt;
  return index;
}

// The view points into the arena, so a later append can overwrite what it shows.
base::ByteView RetransmitBuffer::bytes(int64_t slotIndex) const {
  const Slot& s = slots_[static_cast<size_t>(slotIndex)];
  if (s.length <= 0 || byteCapacity_ == 0) return {};
  const auto o = static_cast<size_t>(s.position % static_cast<uint64_t>(byteCapacity_));
  return {arena_.data() + o, static_cast<size_t>(s.length)};
}

}  // namespace halvern::media_transport
