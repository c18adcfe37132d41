#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <vector>

#include "base/Bytes.hpp"

namespace halvern::peer_link::detail {

// A stream's outgoing bytes from the oldest unacknowledged one to the newest.
// Memory never moves once written: the QUIC library keeps pointers to sent
// data until it is acknowledged, so the buffer grows in fixed-size chunks
// and frees a chunk only when everything in it has been acknowledged.
class StreamSendBuffer {
 public:
  explicit StreamSendBuffer(size_t chunkSize = 64 * 1024) : chunkSize_(chunkSize) {}

  // Appends at most maxBytes of data; answers how many were taken.
  size_t append(base::ByteView data, size_t maxBytes);

  // Stream offset just past the newest byte, and of the oldest unacked one.
  [[nodiscard]] uint64_t endOffset() const { return end_; }
  [[nodiscard]] uint64_t ackedOffset() const { return acked_; }
  [[nodiscard]] size_t buffered() const { return static_cast<size_t>(end_ - acked_); }

  // Views of the bytes from stream offset `from` (acked <= from <= end), at
  // most maxViews of them, each valid until its bytes are acknowledged.
  [[nodiscard]] std::vector<base::ByteView> views(uint64_t from, size_t maxViews) const;

  // Acknowledges [offset, offset + length); ranges arrive in order.
  void ack(uint64_t offset, uint64_t length);

  void clear();

 private:
  struct Chunk {
    std::unique_ptr<uint8_t[]> data;
    size_t size = 0;  // bytes written into this chunk
  };

  size_t chunkSize_;
  std::deque<Chunk> chunks_;
  uint64_t base_ = 0;   // stream offset of chunks_.front().data[0]
  uint64_t acked_ = 0;
  uint64_t end_ = 0;
};

}  // namespace halvern::peer_link::detail
