/*
 * Received bytes go in at the back of one buffer and frames come off the front by moving an
 * offset, so a frame split over several reads simply waits until the rest is appended.
 */
#include "HostControl/FrameReader.hpp"

#include "HostControl/HostControlProtocol.hpp"

namespace halvern::host_control {

void FrameReader::append(base::ByteView bytes) {
  // Erasing waits until consumed bytes fill at least half the buffer, so a shift moves no more
  // bytes than it drops.
  if (start_ > 0 && start_ * 2 >= buffer_.size()) {
    buffer_.erase(buffer_.begin(), buffer_.begin() + static_cast<std::ptrdiff_t>(start_));
    start_ = 0;
  }
  buffer_.insert(buffer_.end(), bytes.begin(), bytes.end());
}

std::expected<std::optional<base::Bytes>, FrameError> FrameReader::next() {
  const size_t available = buffer_.size() - start_;
  if (available < 4) return std::optional<base::Bytes>{};
  const uint8_t* p = buffer_.data() + start_;
  const uint32_t length = (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | uint32_t{p[3]};
  if (length > HostControlProtocol::maxFrameSize) return std::unexpected(FrameError::tooLarge(length));
  if (available < 4 + size_t{length}) return std::optional<base::Bytes>{};
  base::Bytes body(p + 4, p + 4 + length);
  start_ += 4 + size_t{length};
  if (start_ == buffer_.size()) {
    buffer_.clear();
    start_ = 0;
  }
  return std::optional<base::Bytes>(std::move(body));
}

}  // namespace halvern::host_control
