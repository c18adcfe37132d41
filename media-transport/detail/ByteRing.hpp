#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "base/Bytes.hpp"

namespace halvern::media_transport::detail {

// A ring of variable-length records in one contiguous store, preallocated at
// construction. A record never wraps: one that does not fit at the tail goes
// to offset 0 when the head of the store is free. A ring of capacity C has
// C / 8 + 1 record slots.
class ByteRing {
 public:
  ByteRing(int64_t capacity, int64_t maxRecord);

  // Copies the record in with its enqueue time (µs); false when there is no
  // slot or no contiguous room.
  [[nodiscard]] bool push(base::ByteView record, uint64_t timeMicros);
  // Drops the oldest record. Precondition: not empty.
  void pop();

  [[nodiscard]] bool empty() const { return count_ == 0; }
  [[nodiscard]] int64_t count() const { return count_; }
  [[nodiscard]] int64_t bytes() const { return bytes_; }
  [[nodiscard]] int64_t capacity() const { return static_cast<int64_t>(storage_.size()); }
  // The oldest record's bytes (writable: the scheduler stamps video in
  // place) and enqueue time. Precondition: not empty.
  [[nodiscard]] std::span<uint8_t> front();
  [[nodiscard]] uint64_t frontTime() const { return times_[head_]; }
  // Room a lane reports: free bytes less one record, never negative, but
  // capacity less one record (possibly negative) for an empty ring.
  [[nodiscard]] int64_t space() const;

 private:
  [[nodiscard]] int64_t freeBytes() const;

  std::vector<uint8_t> storage_;
  std::vector<int64_t> offsets_;
  std::vector<int64_t> lengths_;
  std::vector<uint64_t> times_;
  size_t head_ = 0;
  int64_t count_ = 0;
  int64_t writeOffset_ = 0;
  int64_t bytes_ = 0;
  int64_t maxRecord_;
};

}  // namespace halvern::media_transport::detail
