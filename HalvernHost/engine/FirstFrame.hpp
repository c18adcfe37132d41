#pragma once

#include <cstdint>
#include <functional>
#include <optional>

#include "capture/PixelBuffer.hpp"
#include "capture/VideoEncoder.hpp"

namespace halvern::halvern_host::engine {

// Encodes the first picture of a pipeline's new encoder: presentation time
// `nowMicros`, no refinement, no now hint. `done` gets the frame, or none
// when encoding failed, exactly once: a second completion of the encoder is
// ignored, and an encoder that drops its completion without calling it
// gives none. `done` runs on the encoder's completion thread, possibly with
// the encoder's locks held: it must not call back into the encoder.
void firstFrame(const capture::PixelBuffer& picture, capture::VideoEncoder& encoder, uint64_t nowMicros,
                std::function<void(std::optional<capture::EncodedVideoFrame>)> done);

}  // namespace halvern::halvern_host::engine
