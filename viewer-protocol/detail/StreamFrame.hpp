#pragma once

#include "base/Bytes.hpp"
#include "viewer-protocol/StreamFraming.hpp"
#include "viewer-protocol/WireError.hpp"
#include "viewer-protocol/detail/BigEndian.hpp"

namespace halvern::viewer_protocol::detail {

// `bytes` holds 4 placeholder bytes, then a body: fills in the body's
// big-endian length, or fails with tooLarge (the body length), as
// StreamFraming::frame does without copying the body again.
inline WireResult<base::Bytes> sealFrame(base::Bytes bytes) {
  const int64_t body = static_cast<int64_t>(bytes.size()) - 4;
  if (body > StreamFraming::maxFrameSize) return std::unexpected(WireError::tooLarge(body));
  store32(bytes.data(), static_cast<uint32_t>(body));
  return bytes;
}

}  // namespace halvern::viewer_protocol::detail
