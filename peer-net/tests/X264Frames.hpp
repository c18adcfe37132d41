#pragma once

// Real x264 output for the media road: the moving test picture encoded as
// H.264 with a key frame every `keyEvery` pictures, kept once per process.

#include <map>
#include <mutex>
#include <stdexcept>
#include <tuple>
#include <vector>

#include "capture/EncodedVideoFrame.hpp"
#include "capture/TestPattern.hpp"
#include "capture/VideoEncoder.hpp"
#include "capture/linux/CairoCanvas.hpp"
#include "capture/linux/CodecPlatform.hpp"
#include "capture/linux/SwsConverter.hpp"

namespace halvern::peer_net::testing {

struct EncodedRecord {
  base::Bytes bytes;  // the frame's binary form, as FrameSender sends it
  bool keyframe = false;
};

// noise: pixel noise added to every picture (0 = the plain test picture),
// which makes the encoder spend its whole bitrate.
inline const std::vector<EncodedRecord>& x264Frames(int count, int width, int height, int keyEvery, int64_t bitrate,
                                                   int noise = 0) {
  static std::mutex mutex;
  static std::map<std::tuple<int, int, int, int, int64_t, int>, std::vector<EncodedRecord>> cache;
  std::lock_guard lock(mutex);
  auto& out = cache[{count, width, height, keyEvery, bitrate, noise}];
  if (!out.empty()) return out;
  capture::VideoEncoder::Config config(width, height, capture::VideoCodec::h264, false, bitrate, 60.0);
  config.idleRefinement.reset();
  auto encoder = capture::VideoEncoder::create(config, capture::systemVideoEncoderPlatform());
  if (!encoder) throw std::runtime_error("no x264 encoder: " + encoder.error().describe());
  capture::SwsConverter converter;
  capture::PixelBuffer drawn = *capture::TestPattern::makeBuffer(width, height);
  capture::PixelBuffer planar = *capture::PixelBuffer::make(capture::PixelFormat::i420, width, height);
  for (int i = 0; i < count; ++i) {
    capture::CairoCanvas::drawTestPattern(drawn, i, 2.0);
    if (noise > 0) {
      const capture::PlaneView plane = drawn.plane(0);
      uint32_t state = 0x9e3779b9u * static_cast<uint32_t>(i + 1);
      for (int y = 0; y < plane.height; ++y) {
        uint8_t* row = plane.data + static_cast<ptrdiff_t>(y) * plane.stride;
        for (int x = 0; x < plane.width * 4; ++x) {
          state = state * 1664525u + 1013904223u;
          row[x] = static_cast<uint8_t>(row[x] ^ ((state >> 24) % static_cast<uint32_t>(noise)));
        }
      }
    }
    (void)converter.transfer(drawn, planar);
    if (i % keyEvery == 0) (*encoder)->requestKeyframe();
    (*encoder)->encode(planar, static_cast<uint64_t>(i) * 16'667, false, static_cast<uint64_t>(i) * 16'667,
                       [&](capture::VideoEncoder::Result result) {
                         if (!result) throw std::runtime_error("encode failed");
                         auto bytes = result->encoded();
                         if (!bytes) throw std::runtime_error("frame record failed");
                         out.push_back({std::move(*bytes), result->isKeyframe});
                       });
  }
  (*encoder)->flush();
  return out;
}

}  // namespace halvern::peer_net::testing
