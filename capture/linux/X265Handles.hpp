/*
 * Lets unique_ptrs own x265's encoder, parameter and picture objects, each released by the library
 * function that matches its allocation.
 */
#pragma once

#include <memory>

#include <x265.h>

namespace halvern::capture::linux_x265 {

struct EncoderDeleter {
  void operator()(x265_encoder* encoder) const noexcept { x265_encoder_close(encoder); }
};
struct ParamDeleter {
  void operator()(x265_param* param) const noexcept { x265_param_free(param); }
};
// Frees the picture structure only; the planes that encodeFrame() points it at still belong to
// their PixelBuffer.
struct PictureDeleter {
  void operator()(x265_picture* picture) const noexcept { x265_picture_free(picture); }
};
using EncoderPtr = std::unique_ptr<x265_encoder, EncoderDeleter>;
using ParamPtr = std::unique_ptr<x265_param, ParamDeleter>;
using PicturePtr = std::unique_ptr<x265_picture, PictureDeleter>;

}  // namespace halvern::capture::linux_x265
