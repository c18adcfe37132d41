#pragma once

#include <cstdint>
#include <memory>

#include "capture/PixelBuffer.hpp"

namespace halvern::capture {

// One complete captured picture with its arrival time (µs of the uptime
// clock). The picture is NV12 (4:2:0) or I444 (4:4:4), BT.709 video range,
// in the stream's configured size; written once by the capture thread, then
// shared read-only, never copied.
struct CapturedFrame {
  std::shared_ptr<const PixelBuffer> pixelBuffer;
  uint64_t capturedMicros = 0;
};

}  // namespace halvern::capture
