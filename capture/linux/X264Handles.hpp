/*
 * Lets a unique_ptr own an x264 encoder: the deleter closes it, and a null pointer is skipped.
 */
#pragma once

#include <cstdint>
#include <memory>

extern "C" {
#include <x264.h>
}

namespace halvern::capture::linux_x264 {

struct EncoderDeleter {
  void operator()(x264_t* encoder) const noexcept { x264_encoder_close(encoder); }
};
using EncoderPtr = std::unique_ptr<x264_t, EncoderDeleter>;

}  // namespace halvern::capture::linux_x264
