/*
 * Reassembles length-prefixed frames from stream chunks of arbitrary size: append adds at the
 * back, next cuts at offset_.
 */
#include "viewer-protocol/FrameAccumulator.hpp"

#include <cstdint>

#include "viewer-protocol/StreamFraming.hpp"

namespace halvern::viewer_protocol {

void FrameAccumulator::append(base::ByteView bytes) {
  // With everything taken, the buffer is emptied without moving a byte.
  if (offset_ == buffer_.size()) {
    buffer_.clear();
    offset_ = 0;
  } else if (offset_ >= buffered()) {
    // Moves fewer bytes than were taken since the last compaction.
    buffer_.erase(buffer_.begin(), buffer_.begin() + static_cast<std::ptrdiff_t>(offset_));
    offset_ = 0;
  }
  buffer_.insert(buffer_.end(), bytes.begin(), bytes.end());
}

WireResult<std::optional<base::Bytes>> FrameAccumulator::next() {
  if (buffered() < 4) return std::optional<base::Bytes>{};
  const uint8_t* head = buffer_.data() + offset_;
  // Bytes 00 00 01 02 give 258. The casts keep the top byte's shift out of signed arithmetic.
  const uint32_t length = (uint32_t{head[0]} << 24) | (uint32_t{head[1]} << 16) | (uint32_t{head[2]} << 8) | head[3];
  if (length > StreamFraming::maxFrameSize) return std::unexpected(WireError::tooLarge(length));
  // The subtraction cannot wrap, since at least 4 bytes are buffered. The offset stays put, so the
  // header is read again next time.
  if (buffered() - 4 < length) return std::optional<base::Bytes>{};
  base::Bytes body(head + 4, head + 4 + length);
  offset_ += 4 + length;
  return std::optional<base::Bytes>(std::move(body));
}

}  // namespace halvern::viewer_protocol
