/*
 * Wraps one libswscale context that turns BGRX frames into NV12 or I444. The first convert builds
 * the context, and later calls reuse it until a size or the target format changes. The context and
 * the remembered geometry are unlocked, so calls on one converter must not overlap.
 */
#include "capture/linux/X11PixelConverter.hpp"

extern "C" {
#include <libswscale/swscale.h>
}

namespace halvern::capture::platform {

void X11PixelConverter::SwsDeleter::operator()(SwsContext* context) const noexcept { sws_freeContext(context); }

X11PixelConverter::X11PixelConverter() = default;
X11PixelConverter::~X11PixelConverter() = default;

bool X11PixelConverter::convert(const uint8_t* bgrx, int stride, int width, int height, PixelBuffer& destination) {
  if (!bgrx || width <= 0 || height <= 0) return false;
  // Also lets the choice of target below treat everything that is not nv12 as I444.
  if (destination.format() != PixelFormat::nv12 && destination.format() != PixelFormat::i444) return false;
  if (!context_ || width != sourceWidth_ || height != sourceHeight_ || destination.width() != targetWidth_ ||
      destination.height() != targetHeight_ || destination.format() != format_) {
    const AVPixelFormat target =
        destination.format() == PixelFormat::nv12 ? AV_PIX_FMT_NV12 : AV_PIX_FMT_YUV444P;
    // Same size: no filtering needed; scaling: bilinear is the usual cost/quality point.
    const int flags = (width == destination.width() && height == destination.height()) ? SWS_POINT : SWS_BILINEAR;
    // If this fails, context_ is null, so the next call tries again even with unchanged sizes.
    context_.reset(sws_getContext(width, height, AV_PIX_FMT_BGR0, destination.width(), destination.height(), target,
                                  flags, nullptr, nullptr, nullptr));
    if (!context_) return false;
    const int* bt709 = sws_getCoefficients(SWS_CS_ITU709);
    // Full-range RGB in, video-range (16–235) Y'CbCr out.
    sws_setColorspaceDetails(context_.get(), bt709, 1, bt709, 0, 0, 1 << 16, 1 << 16);
    sourceWidth_ = width;
    sourceHeight_ = height;
    targetWidth_ = destination.width();
    targetHeight_ = destination.height();
    format_ = destination.format();
  }
  const uint8_t* source[4] = {bgrx, nullptr, nullptr, nullptr};
  const int sourceStride[4] = {stride, 0, 0, 0};
  uint8_t* target[4] = {nullptr, nullptr, nullptr, nullptr};
  int targetStride[4] = {0, 0, 0, 0};
  // Each plane keeps its own stride, as rows may be padded; entries beyond planeCount stay null.
  for (int plane = 0; plane < destination.planeCount(); ++plane) {
    const PlaneView view = destination.plane(plane);
    target[plane] = view.data;
    targetStride[plane] = view.stride;
  }
  // The whole picture goes in as one slice from row 0, so success means that every output row was
  // written: 720 for a 1080-row source scaled to 720.
  return sws_scale(context_.get(), source, sourceStride, 0, height, target, targetStride) == destination.height();
}

}  // namespace halvern::capture::platform
