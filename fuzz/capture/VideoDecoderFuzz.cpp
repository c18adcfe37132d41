// Feeds one VideoDecoder a stream of encoded frame records as a viewer gets
// them from the host (H.264 and HEVC, decoded by libavcodec behind our
// session), with resets in between: [op][u16 length][record]... The
// first byte picks the output pixel format. A decoded picture has a sane
// size; and whatever the stream did, a good key frame of either codec
// decodes afterwards, so no frame leaves the decoder stuck.
#include <sched.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>

#include "capture/TestPattern.hpp"
#include "capture/VideoDecoder.hpp"
#include "capture/VideoEncoder.hpp"
#include "capture/linux/CairoCanvas.hpp"
#include "capture/linux/CodecPlatform.hpp"
#include "capture/linux/AvDecompressionSession.hpp"
#include "viewer-protocol/ByteReader.hpp"

namespace {

using namespace halvern::capture;
using halvern::viewer_protocol::ByteReader;
using halvern::base::ByteView;

constexpr int kSize = 64;

// A key frame of our own encoder, 64 × 64.
EncodedVideoFrame goodKeyframe(VideoCodec codec) {
  VideoEncoder::Config config(kSize, kSize, codec, false, 500'000, 30);
  auto encoder = VideoEncoder::create(config, systemVideoEncoderPlatform());
  if (!encoder) {
    std::fprintf(stderr, "no encoder for the check frame\n");
    std::abort();
  }
  auto picture = *TestPattern::makeBuffer(kSize, kSize);
  CairoCanvas::drawTestPattern(picture, 0, 1.0);
  std::optional<EncodedVideoFrame> frame;
  (*encoder)->encode(picture, 0, false, 0, [&](VideoEncoder::Result r) {
    if (r && r->isKeyframe) frame = std::move(*r);
  });
  (*encoder)->flush();
  if (!frame) std::abort();
  return *frame;
}

const EncodedVideoFrame& good(VideoCodec codec) {
  static const EncodedVideoFrame h264 = goodKeyframe(VideoCodec::h264);
  static const EncodedVideoFrame hevc = goodKeyframe(VideoCodec::hevc);
  return codec == VideoCodec::h264 ? h264 : hevc;
}

// The system's sessions, made while this thread may run on one CPU only:
// libavcodec then starts no slice threads, which would cost more than the
// small pictures' decoding.
DecompressionSessionFactory singleThreaded(PixelFormat format) {
  return [system = systemDecompressionSessionFactory(format)](const VideoFormatDescription& description,
                                                              bool requireHardware) {
    cpu_set_t saved;
    const bool narrowed = sched_getaffinity(0, sizeof saved, &saved) == 0;
    if (narrowed) {
      cpu_set_t one;
      CPU_ZERO(&one);
      CPU_SET(sched_getcpu(), &one);
      (void)sched_setaffinity(0, sizeof one, &one);
    }
    auto session = system(description, requireHardware);
    if (narrowed) (void)sched_setaffinity(0, sizeof saved, &saved);
    return session;
  };
}

void checkPicture(const PixelBuffer& p) {
  if (p.width() <= 0 || p.height() <= 0 || p.width() > 16384 || p.height() > 16384) __builtin_trap();
}

}  // namespace

// The check frames come from x265, whose encoder close leaves its
// parameters behind, and from a test pattern drawn through fontconfig.
extern "C" const char* __lsan_default_suppressions() {
  return "leak:libx265.so\n"
         "leak:libfontconfig.so\n";
}

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  (void)good(VideoCodec::h264);
  (void)good(VideoCodec::hevc);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  constexpr PixelFormat formats[] = {PixelFormat::bgra, PixelFormat::nv12, PixelFormat::i420, PixelFormat::i444};
  VideoDecoder decoder(singleThreaded(formats[data[0] % 4]), true);
  ByteReader in(ByteView(data + 1, size - 1));
  int decoded = 0;
  while (!in.isAtEnd() && decoded < 16) {
    const uint8_t op = *in.u8();
    if (op % 8 == 7) {
      decoder.reset();
      continue;
    }
    auto length = in.u16();
    if (!length) break;
    auto record = in.view(std::min<int64_t>(*length, in.remaining()));
    if (!record) break;
    auto frame = EncodedVideoFrame::decode(*record);
    if (!frame) continue;
    ++decoded;
    if (auto picture = decoder.decode(*frame)) checkPicture(*picture);
  }
  for (VideoCodec codec : {VideoCodec::h264, VideoCodec::hevc}) {
    auto picture = decoder.decode(good(codec));
    if (!picture || picture->width() != kSize || picture->height() != kSize) __builtin_trap();
  }
  return 0;
}
