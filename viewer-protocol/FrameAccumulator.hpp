#pragma once

#include <cstddef>
#include <optional>

#include "base/Bytes.hpp"
#include "viewer-protocol/WireError.hpp"

namespace halvern::viewer_protocol {

// Cuts a received byte stream back into frame bodies (4-byte big-endian
// length, then the body). Append what the stream delivers, then call next()
// until it returns nothing.
//
// Taken frames are not erased from the front at once: a read offset moves
// past them and the buffer is compacted on a later append, once the taken
// bytes outnumber the ones kept. Every byte is thus moved at most a bounded
// number of times, so one large append of tiny frames stays linear.
class FrameAccumulator {
 public:
  // Adds bytes at the end; never fails. The buffer has no limit of its own.
  void append(base::ByteView bytes);

  // The next whole frame's body (possibly empty), or nothing while no whole
  // frame is buffered. A header announcing more than 1,048,576 bytes fails
  // with tooLarge (the announced length) before its body arrives; the header
  // stays, so every later call fails the same way and the stream is unusable.
  [[nodiscard]] WireResult<std::optional<base::Bytes>> next();

  // Bytes received and not yet handed out.
  [[nodiscard]] std::size_t buffered() const { return buffer_.size() - offset_; }

 private:
  base::Bytes buffer_;
  std::size_t offset_ = 0;  // start of the bytes not yet handed out
};

}  // namespace halvern::viewer_protocol
