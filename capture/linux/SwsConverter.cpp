/*
 * Scales and converts pictures through libswscale. Both public entry points reduce their source to
 * plane pointers, strides, a libav format and a range flag, then hand these to run(), which fills
 * a destination the caller has already allocated. The destination's own size and format decide the
 * output. The scaler context lives on between calls, and the colour settings are applied to it
 * anew each time.
 */
#include "capture/linux/SwsConverter.hpp"

extern "C" {
#include <libavutil/error.h>
#include <libavutil/pixfmt.h>
}

#include "capture/MediaStatus.hpp"

namespace halvern::capture {

namespace {

bool isRgb(AVPixelFormat format) { return format == AV_PIX_FMT_BGRA || format == AV_PIX_FMT_BGR0; }

}  // namespace

AVPixelFormat SwsConverter::avFormat(PixelFormat format) {
  switch (format) {
    case PixelFormat::bgra: return AV_PIX_FMT_BGRA;
    case PixelFormat::nv12: return AV_PIX_FMT_NV12;
    case PixelFormat::i420: return AV_PIX_FMT_YUV420P;
    case PixelFormat::i444: return AV_PIX_FMT_YUV444P;
  }
  return AV_PIX_FMT_NONE;
}

int32_t SwsConverter::transfer(const PixelBuffer& source, PixelBuffer& destination) {
  const uint8_t* planes[4] = {};
  int strides[4] = {};
  // Entries past the last plane stay null with a zero stride, which tells libswscale that the
  // format does not use them.
  for (int i = 0; i < source.planeCount(); ++i) {
    const PlaneView view = source.plane(i);
    planes[i] = view.data;
    strides[i] = view.stride;
  }
  return run(planes, strides, source.width(), source.height(), avFormat(source.format()),
             source.format() == PixelFormat::bgra, destination);
}

int32_t SwsConverter::transferFrame(const AVFrame& source, PixelBuffer& destination) {
  const auto format = static_cast<AVPixelFormat>(source.format);
  // The J formats are the full-range variants libavcodec reports for
  // full-range streams.
  const bool fullRange = source.color_range == AVCOL_RANGE_JPEG || format == AV_PIX_FMT_YUVJ420P ||
                         format == AV_PIX_FMT_YUVJ444P || isRgb(format);
  return run(source.data, source.linesize, source.width, source.height, format, fullRange, destination);
}

int32_t SwsConverter::run(const uint8_t* const sourcePlanes[], const int sourceStrides[], int sourceWidth,
                          int sourceHeight, AVPixelFormat sourceFormat, bool sourceFullRange,
                          PixelBuffer& destination) {
  const AVPixelFormat destinationFormat = avFormat(destination.format());
  // sws_getCachedContext takes over the old context: it returns the same one when sizes, formats
  // and flags match, and otherwise frees it and allocates another. release() therefore has to give
  // up ownership first, or reset() would free it a second time.
  context_.reset(sws_getCachedContext(context_.release(), sourceWidth, sourceHeight, sourceFormat,
                                      destination.width(), destination.height(), destinationFormat,
                                      SWS_BILINEAR | SWS_ACCURATE_RND, nullptr, nullptr, nullptr));
  if (!context_) return MediaStatus::parameterError;

  // Set on every call because the cached context is not matched on colour range: two sources of
  // equal shape may differ only in that.
  const int* bt709 = sws_getCoefficients(SWS_CS_ITU709);
  const bool destinationFullRange = destination.format() == PixelFormat::bgra;
  // Both tables name the Y'CbCr side; the RGB side ignores its own.
  sws_setColorspaceDetails(context_.get(), bt709, sourceFullRange ? 1 : 0, bt709, destinationFullRange ? 1 : 0, 0,
                           1 << 16, 1 << 16);

  uint8_t* planes[4] = {};
  int strides[4] = {};
  for (int i = 0; i < destination.planeCount(); ++i) {
    const PlaneView view = destination.plane(i);
    planes[i] = view.data;
    strides[i] = view.stride;
  }
  // The whole picture goes in as one slice from row 0, so any result but the full destination
  // height is a failure.
  const int rows = sws_scale(context_.get(), sourcePlanes, sourceStrides, 0, sourceHeight, planes, strides);
  return rows == destination.height() ? MediaStatus::ok : MediaStatus::parameterError;
}

}  // namespace halvern::capture
