#pragma once

#include <cstdint>
#include <memory>

#include "capture/PixelBuffer.hpp"

struct SwsContext;

namespace halvern::capture::platform {

// Converts (and scales) 32-bit BGRX pixels, as an X server with depth 24
// keeps them, into video-range BT.709 Y'CbCr with libswscale. The source is
// read in place (from the shared-memory segment): the conversion is the
// only pass over the pixels.
class X11PixelConverter {
 public:
  X11PixelConverter();
  ~X11PixelConverter();
  X11PixelConverter(const X11PixelConverter&) = delete;
  X11PixelConverter& operator=(const X11PixelConverter&) = delete;

  // False when libswscale refuses the sizes. `destination` is nv12 or i444.
  [[nodiscard]] bool convert(const uint8_t* bgrx, int stride, int width, int height, PixelBuffer& destination);

 private:
  struct SwsDeleter {
    void operator()(SwsContext* context) const noexcept;
  };
  std::unique_ptr<SwsContext, SwsDeleter> context_;
  int sourceWidth_ = 0;
  int sourceHeight_ = 0;
  int targetWidth_ = 0;
  int targetHeight_ = 0;
  PixelFormat format_ = PixelFormat::nv12;
};

}  // namespace halvern::capture::platform
