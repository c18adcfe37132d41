#pragma once

#include <cstdint>

#include "base/Bytes.hpp"
#include "viewer-protocol/WireError.hpp"

namespace halvern::viewer_protocol {

// Stream frames: a 4-byte big-endian body length, then the body.
struct StreamFraming {
  // The largest body in bytes, the length prefix not counted.
  static constexpr int64_t maxFrameSize = 1'048'576;

  // Fails with tooLarge (the body's length) above maxFrameSize.
  [[nodiscard]] static WireResult<base::Bytes> frame(base::ByteView body);
};

}  // namespace halvern::viewer_protocol
