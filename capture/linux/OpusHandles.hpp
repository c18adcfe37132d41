/*
 * Gives Opus encoders and decoders unique_ptr owners that destroy them with the library's own
 * calls, which also free their memory.
 */
#pragma once

#include <memory>

#include <opus.h>

namespace halvern::capture::linux_opus {

struct EncoderDeleter {
  void operator()(::OpusEncoder* encoder) const noexcept { opus_encoder_destroy(encoder); }
};
struct DecoderDeleter {
  void operator()(::OpusDecoder* decoder) const noexcept { opus_decoder_destroy(decoder); }
};
using EncoderPtr = std::unique_ptr<::OpusEncoder, EncoderDeleter>;
using DecoderPtr = std::unique_ptr<::OpusDecoder, DecoderDeleter>;

}  // namespace halvern::capture::linux_opus
