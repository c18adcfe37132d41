#pragma once

#include <cstdint>

#include "capture/PixelBuffer.hpp"
#include "capture/PixelTransfer.hpp"
#include "capture/linux/AvHandles.hpp"

namespace halvern::capture {

// Converts between PixelBuffer layouts and sizes with libswscale: BGRA
// (full-range RGB) to and from BT.709 video-range Y'CbCr. Keeps one scaler
// for the last pair of shapes. Not thread-safe.
class SwsConverter final : public PixelTransfer {
 public:
  [[nodiscard]] int32_t transfer(const PixelBuffer& source, PixelBuffer& destination) override;

  // The same for libavcodec frames (the decoder's output).
  [[nodiscard]] int32_t transferFrame(const AVFrame& source, PixelBuffer& destination);

  [[nodiscard]] static AVPixelFormat avFormat(PixelFormat format);

 private:
  [[nodiscard]] int32_t run(const uint8_t* const sourcePlanes[], const int sourceStrides[], int sourceWidth,
                            int sourceHeight, AVPixelFormat sourceFormat, bool sourceFullRange,
                            PixelBuffer& destination);

  linux_av::SwsPtr context_;
};

}  // namespace halvern::capture
