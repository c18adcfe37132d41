/*
 * Builds a length-prefixed frame in one new buffer.
 */
#include "viewer-protocol/StreamFraming.hpp"

#include <algorithm>

#include "viewer-protocol/detail/BigEndian.hpp"

namespace halvern::viewer_protocol {

WireResult<base::Bytes> StreamFraming::frame(base::ByteView body) {
  const auto length = static_cast<int64_t>(body.size());
  // Tested before the narrowing to 32 bits. A body of exactly 1,048,576 bytes passes and gives a
  // frame of 1,048,580.
  if (length > maxFrameSize) return std::unexpected(WireError::tooLarge(length));
  base::Bytes out(body.size() + 4);
  detail::store32(out.data(), static_cast<uint32_t>(length));
  std::copy(body.begin(), body.end(), out.begin() + 4);
  return out;
}

}  // namespace halvern::viewer_protocol
