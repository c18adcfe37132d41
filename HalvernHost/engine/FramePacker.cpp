/*
 * Serialises a frame into the reused buffer and counts the times its size changed.
 */
#include "HalvernHost/engine/FramePacker.hpp"

namespace halvern::halvern_host::engine {

viewer_protocol::WireResult<base::ByteView> FramePacker::pack(const capture::EncodedVideoFrame& frame) {
  const auto before = buffer.size();
  auto size = frame.encode(buffer);
  if (!size) {
    return std::unexpected(size.error());
  }
  if (buffer.size() != before) {
    ++growths;
  }
  // Only *size bytes belong to this frame; the buffer may be longer.
  return base::ByteView(buffer.data(), *size);
}

}  // namespace halvern::halvern_host::engine
