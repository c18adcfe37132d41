#pragma once

#include <cstdint>

#include "base/Bytes.hpp"
#include "capture/EncodedVideoFrame.hpp"
#include "viewer-protocol/WireError.hpp"

namespace halvern::halvern_host::engine {

// The byte buffer a session reuses for every encoded frame it sends. The
// buffer never shrinks; `growths` counts how often it had to be replaced by
// a larger one. Not thread-safe: the session guards it.
struct FramePacker {
  base::Bytes buffer;
  int64_t growths = 0;

  // Serialises the frame at the start of the buffer and returns the bytes
  // that count (a view into the buffer, valid until the next pack).
  [[nodiscard]] viewer_protocol::WireResult<base::ByteView> pack(const capture::EncodedVideoFrame& frame);
};

}  // namespace halvern::halvern_host::engine
