/*
 * Queues byte records in order, with offset, length and time held in parallel slot rings that
 * share head_ and count_. push chooses a contiguous place by comparing the oldest record's offset
 * with writeOffset_, and the reader takes front before pop releases it.
 */
#include "media-transport/detail/ByteRing.hpp"

#include <algorithm>
#include <cstring>

namespace halvern::media_transport::detail {

// The extra slot keeps the modulo divisor above zero even for an empty store. storage_ must stay
// declared before offsets_, which takes its size from it.
ByteRing::ByteRing(int64_t capacity, int64_t maxRecord)
    : storage_(static_cast<size_t>(std::max<int64_t>(capacity, 0)), 0),
      offsets_(storage_.size() / 8 + 1, 0),
      lengths_(offsets_.size(), 0),
      times_(offsets_.size(), 0),
      maxRecord_(maxRecord) {}

bool ByteRing::push(base::ByteView record, uint64_t timeMicros) {
  const auto n = static_cast<int64_t>(record.size());
  const int64_t cap = capacity();
  if (count_ == static_cast<int64_t>(offsets_.size()) || n > cap) return false;
  int64_t offset = 0;
  if (count_ > 0) {
    const int64_t oldest = offsets_[head_];
    if (oldest < writeOffset_) {
      // Data does not wrap: room at the tail, or at the start before the oldest.
      if (writeOffset_ + n > cap) {
        // With capacity 100, the write offset at 90 and the oldest record at 20, 15 bytes go to
        // offset 0 but 20 are refused: the record must end before the oldest.
        if (n >= oldest) return false;
        offset = 0;
      } else {
        offset = writeOffset_;
      }
    } else {
      // Data wraps: only the gap up to the oldest record is free.
      const int64_t end = writeOffset_ + n;
      if (!(end < oldest || (end == oldest && n > 0))) return false;
      offset = writeOffset_;
    }
  }
  if (n > 0) std::memcpy(storage_.data() + offset, record.data(), static_cast<size_t>(n));
  const size_t slot = (head_ + static_cast<size_t>(count_)) % offsets_.size();
  offsets_[slot] = offset;
  lengths_[slot] = n;
  times_[slot] = timeMicros;
  count_ += 1;
  writeOffset_ = offset + n;
  bytes_ += n;
  return true;
}

void ByteRing::pop() {
  bytes_ -= lengths_[head_];
  head_ = (head_ + 1) % offsets_.size();
  count_ -= 1;
  if (count_ == 0) writeOffset_ = 0;
}

std::span<uint8_t> ByteRing::front() {
  return {storage_.data() + offsets_[head_], static_cast<size_t>(lengths_[head_])};
}

// Adds the tail and the gap at the start, which one record cannot span: in a store of 100 with
// data from 20 to 90 this is 30, yet the longest record that fits is 19.
int64_t ByteRing::freeBytes() const {
  if (count_ == 0) return capacity();
  const int64_t oldest = offsets_[head_];
  if (oldest < writeOffset_) return (capacity() - writeOffset_) + oldest;
  return oldest - writeOffset_;
}

int64_t ByteRing::space() const {
  if (count_ == 0) return capacity() - maxRecord_;
  return std::max<int64_t>(freeBytes() - maxRecord_, 0);
}

}  // namespace halvern::media_transport::detail
