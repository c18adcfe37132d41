/*
 * Collects bytes from push() and hands out whole frames through next(). One push may complete
 * several frames, so next() has to be called until it answers nothing. offset_ marks how far
 * frames were taken; the first error stays in failed_, after which push() drops its input.
 */
#include "peer-link/detail/RelayFrameReader.hpp"

namespace halvern::peer_link::detail {

void RelayFrameReader::push(base::ByteView bytes) {
  if (failed_) {
    return;
  }
  // Drop what was consumed before growing, so the buffer stays one frame.
  if (offset_ > 0) {
    buffer_.erase(buffer_.begin(), buffer_.begin() + static_cast<std::ptrdiff_t>(offset_));
    offset_ = 0;
  }
  buffer_.insert(buffer_.end(), bytes.begin(), bytes.end());
}

std::expected<std::optional<RelayFrame>, RelayFrameError> RelayFrameReader::next() {
  if (failed_) {
    return std::unexpected(*failed_);
  }
  const base::ByteView rest(buffer_.data() + offset_, buffer_.size() - offset_);
  if (rest.size() < kRelayFrameHeaderSize) {
    return std::nullopt;
  }
  size_t length = 0;
  for (size_t i = 1; i < kRelayFrameHeaderSize; ++i) {
    length = (length << 8) | rest[i];
  }
  if (length > maxBodySize_) {
    failed_ = RelayFrameError::tooLarge;
    return std::unexpected(*failed_);
  }
  // With length 132 this waits for 137 bytes; offset_ stays put, so the next call reads the header
  // again.
  if (rest.size() < kRelayFrameHeaderSize + length) {
    return std::nullopt;
  }
  auto frame = decodeRelayFrame(rest[0], rest.subspan(kRelayFrameHeaderSize, length));
  if (!frame) {
    failed_ = frame.error();
    return std::unexpected(*failed_);
  }
  offset_ += kRelayFrameHeaderSize + length;
  return std::optional<RelayFrame>(std::move(*frame));
}

}  // namespace halvern::peer_link::detail
