/*
 * Holds a stream's outgoing bytes in fixed-size chunks until they are acknowledged. Offsets are
 * positions in the stream: the first chunk begins at base_, and the next append goes to end_.
 * views() lends pointers into the chunks, valid until ack() or clear() frees them; append()
 * doesn't move bytes already stored.
 */
#include "peer-link/detail/StreamSendBuffer.hpp"

#include <algorithm>
#include <cstring>

namespace halvern::peer_link::detail {

size_t StreamSendBuffer::append(base::ByteView data, size_t maxBytes) {
  size_t todo = std::min(data.size(), maxBytes);
  size_t done = 0;
  while (done < todo) {
    if (chunks_.empty() || chunks_.back().size == chunkSize_) {
      chunks_.push_back(Chunk{std::make_unique<uint8_t[]>(chunkSize_), 0});
    }
    Chunk& chunk = chunks_.back();
    size_t n = std::min(todo - done, chunkSize_ - chunk.size);
    std::memcpy(chunk.data.get() + chunk.size, data.data() + done, n);
    chunk.size += n;
    done += n;
  }
  end_ += done;
  return done;
}

std::vector<base::ByteView> StreamSendBuffer::views(uint64_t from, size_t maxViews) const {
  std::vector<base::ByteView> out;
  if (from < base_ || from >= end_) return out;
  uint64_t chunkStart = base_;
  for (const Chunk& chunk : chunks_) {
    if (out.size() == maxViews) break;
    uint64_t chunkEnd = chunkStart + chunk.size;
    if (from < chunkEnd) {
      // With 1000-byte chunks and base_ 2000, from 3500 passes over the first chunk and enters the
      // second at byte 500.
      size_t skip = static_cast<size_t>(std::max(from, chunkStart) - chunkStart);
      out.emplace_back(chunk.data.get() + skip, chunk.size - skip);
    }
    chunkStart += chunkSize_;  // only the last chunk may be partly filled
  }
  return out;
}

void StreamSendBuffer::ack(uint64_t offset, uint64_t length) {
  // Counts everything below offset + length as acknowledged; a late, lower ack can't move acked_
  // back.
  acked_ = std::max(acked_, std::min(offset + length, end_));
  while (!chunks_.empty() && chunks_.front().size == chunkSize_ && base_ + chunkSize_ <= acked_) {
    chunks_.pop_front();
    base_ += chunkSize_;
  }
  // The loop frees full chunks only, so a partly filled last one goes here.
  if (chunks_.size() == 1 && acked_ == end_ && base_ + chunks_.front().size == end_) {
    // Everything acknowledged: reuse nothing, keep no memory.
    base_ = end_;
    chunks_.clear();
  }
}

// end_ stays, so later appends carry on at the same offset.
void StreamSendBuffer::clear() {
  chunks_.clear();
  base_ = acked_ = end_;
}

}  // namespace halvern::peer_link::detail
