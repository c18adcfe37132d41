// Writes the seed inputs of the capture decoder fuzz targets from our own
// encoders: H.264 (x264) and HEVC (x265) streams of a small test pattern as
// encoded frame records, and Opus packets of a tone and of noise.
// Usage: capture_fuzz_seeds <fuzz/corpus>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "capture/OpusEncoder.hpp"
#include "capture/TestPattern.hpp"
#include "capture/VideoEncoder.hpp"
#include "capture/linux/CairoCanvas.hpp"
#include "capture/linux/CodecPlatform.hpp"
#include "fuzz/SeedFile.hpp"

namespace {

using namespace halvern::capture;
using halvern::fuzz_seeds::Script;
using halvern::fuzz_seeds::writeSeed;

// Returns what the encoder handed to the callback, which skips failed results, so the list can be
// shorter than frames. The flush comes before the return so that any pictures still held in the
// encoder are not lost.
std::vector<EncodedVideoFrame> encodeStream(VideoCodec codec, int size, int frames) {
  auto encoder = VideoEncoder::create(VideoEncoder::Config(size, size, codec, false, 300'000, 30), systemVideoEncoderPlatform());
  if (!encoder) std::exit(1);
  std::vector<EncodedVideoFrame> out;
  for (int i = 0; i < frames; ++i) {
    auto picture = *TestPattern::makeBuffer(size, size);
    CairoCanvas::drawTestPattern(picture, i, 1.0);
    // With 5 frames this falls at i = 3, so one more frame follows the requested key frame.
    if (i == frames - 2) (*encoder)->requestKeyframe();
    (*encoder)->encode(picture, static_cast<uint64_t>(i) * 33'333, false, static_cast<uint64_t>(i) * 33'333,
                       [&](VideoEncoder::Result r) {
                         if (r) out.push_back(std::move(*r));
                       });
  }
  (*encoder)->flush();
  return out;
}

void videoSeeds(const std::filesystem::path& corpus) {
  for (VideoCodec codec : {VideoCodec::h264, VideoCodec::hevc}) {
    const std::string name = codec == VideoCodec::h264 ? "h264" : "hevc";
    for (int size : {48, 96}) {
      const auto frames = encodeStream(codec, size, 5);
      Script s;
      s.u8(size == 48 ? 0 : 1);  // bgra, nv12
      for (const auto& f : frames) {
        auto record = f.encoded();
        if (!record) std::exit(1);
        // The target reads an op byte, a u16 length and the record. Op 0 is not 7 modulo 8, so it
        // decodes instead of resetting.
        s.u8(0).block(*record);
      }
      writeSeed(corpus, "VideoDecoderFuzz", name + "-" + std::to_string(size), s.bytes());
    }
  }
}

void opusSeeds(const std::filesystem::path& corpus) {
  std::mt19937 random(7);
  std::uniform_real_distribution<float> noise(-0.5f, 0.5f);
  for (int channels : {1, 2}) {
    for (size_t format : {size_t{2}, size_t{3}, size_t{5}}) {  // 10, 20 and 60 ms
      // Same order as the target's own table, because the index, not the sample count, goes into
      // the first byte.
      constexpr int kFrameSamples[] = {120, 240, 480, 960, 1920, 2880};
      const int frameSamples = kFrameSamples[format];
      auto encoder = halvern::capture::OpusEncoder::create(channels, frameSamples, 64'000);
      if (!encoder) std::exit(1);
      Script s;
      // Bit 0 holds the channels, the bits above it the format index. Stereo at 20 ms gives 1 | 3
      // << 1 = 7, which the target splits into 2 channels and 960 samples.
      s.u8(static_cast<uint8_t>((channels - 1) | format << 1));
      std::vector<float> pcm(static_cast<size_t>(channels * frameSamples));
      std::vector<uint8_t> packet(1500);
      for (int k = 0; k < 6; ++k) {
        for (size_t i = 0; i < pcm.size(); ++i) {
          // Integer division gives both channels of an interleaved pair the same time, and k *
          // frameSamples carries the tone's phase on across packets.
          const double t = static_cast<double>(k * frameSamples + static_cast<int>(i) / channels) / 48'000.0;
          pcm[i] = k % 3 == 2 ? noise(random) : static_cast<float>(0.4 * std::sin(2 * M_PI * 440 * t));
        }
        auto n = (*encoder)->encode(pcm, packet);
        if (!n) std::exit(1);
        s.u8(0).block(std::span<const uint8_t>(packet.data(), *n));
        // The high bit makes the target pass no packet to the decoder. It still reads a length for
        // this op, so the zero must be written.
        if (k == 3) s.u8(0x80).u16(0);  // a lost packet
      }
      writeSeed(corpus, "OpusDecoderFuzz",
                std::to_string(channels) + "ch-" + std::to_string(frameSamples) + "-tone-and-noise", s.bytes());
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s <fuzz/corpus>\n", argv[0]);
    return 2;
  }
  videoSeeds(argv[1]);
  opusSeeds(argv[1]);
  return 0;
}
