// Encode latency per picture and pictures per second at 1920×1080, 60 fps,
// for H.264 and HEVC in 4:2:0 and 4:4:4, with the encoder's own settings
// (zero latency, no B-frames, 8 Mbit/s, VBV at the data-rate limit).
//
// The input is 120 frames of the test picture, converted once to the
// encoder's planar layout so that only encoding is timed. With
// HALVERN_BENCH_DUMP_DIR set, those frames are also written there as
// raw yuv420p / yuv444p files so that ffmpeg can encode the very same
// pictures: bench/capture/compare-ffmpeg.sh DIR runs libx264 / libx265 with
// these settings and prints the same figures.
//
// A second, busy source: 120 frames of ffmpeg's testsrc2 at 1080p60 (moving
// colour bars, text and gradients) with moving film grain over it, the kind
// of picture that needs the full bitrate; its cases report the bitrate
// reached against the target.
//
// Counters: median_ms and p99_ms, the time of one encode call (the picture
// is complete when it returns); fps, pictures per second of real time;
// kbit_per_s_at_60, the stream's rate at 60 pictures per second.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "capture/TestPattern.hpp"
#include "capture/linux/CairoCanvas.hpp"
#include "capture/linux/CodecPlatform.hpp"
#include "capture/VideoEncoder.hpp"
#include "capture/linux/SwsConverter.hpp"

namespace halvern::capture {
namespace {

constexpr int kWidth = 1920;
constexpr int kHeight = 1080;
constexpr int kFrames = 120;

const std::vector<PixelBuffer>& frames(bool chroma444) {
  static std::vector<PixelBuffer> cache[2];
  std::vector<PixelBuffer>& out = cache[chroma444 ? 1 : 0];
  if (!out.empty()) return out;
  SwsConverter converter;
  PixelBuffer drawn = *TestPattern::makeBuffer(kWidth, kHeight);
  const char* dumpDir = std::getenv("HALVERN_BENCH_DUMP_DIR");
  std::ofstream dump;
  if (dumpDir != nullptr) {
    dump.open(std::string(dumpDir) + (chroma444 ? "/frames-yuv444p.yuv" : "/frames-yuv420p.yuv"), std::ios::binary);
  }
  for (int i = 0; i < kFrames; ++i) {
    CairoCanvas::drawTestPattern(drawn, i, 2.0);
    PixelBuffer planar = *PixelBuffer::make(chroma444 ? PixelFormat::i444 : PixelFormat::i420, kWidth, kHeight);
    (void)converter.transfer(drawn, planar);
    if (dump.is_open()) {
      for (int p = 0; p < 3; ++p) {
        const PlaneView plane = planar.plane(p);
        for (int y = 0; y < plane.height; ++y) {
          dump.write(reinterpret_cast<const char*>(plane.data + static_cast<ptrdiff_t>(y) * plane.stride), plane.width);
        }
      }
    }
    out.push_back(std::move(planar));
  }
  return out;
}

// The busy source, read from ffmpeg; empty when ffmpeg is not there.
const std::vector<PixelBuffer>& busyFrames(bool chroma444) {
  static std::vector<PixelBuffer> cache[2];
  static bool tried[2] = {false, false};
  std::vector<PixelBuffer>& out = cache[chroma444 ? 1 : 0];
  if (tried[chroma444 ? 1 : 0]) return out;
  tried[chroma444 ? 1 : 0] = true;
  const std::string command = std::string("ffmpeg -nostdin -loglevel error -f lavfi -i testsrc2=size=1920x1080:rate=60 ") +
                              "-vf noise=alls=24:allf=t -frames:v " + std::to_string(kFrames) + " -pix_fmt " +
                              (chroma444 ? "yuv444p" : "yuv420p") + " -f rawvideo - 2>/dev/null";
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return out;
  for (int i = 0; i < kFrames; ++i) {
    PixelBuffer planar = *PixelBuffer::make(chroma444 ? PixelFormat::i444 : PixelFormat::i420, kWidth, kHeight);
    bool complete = true;
    for (int p = 0; p < 3 && complete; ++p) {
      const PlaneView plane = planar.plane(p);
      for (int y = 0; y < plane.height && complete; ++y) {
        complete = std::fread(plane.data + static_cast<ptrdiff_t>(y) * plane.stride, 1,
                              static_cast<size_t>(plane.width), pipe) == static_cast<size_t>(plane.width);
      }
    }
    if (!complete) break;
    out.push_back(std::move(planar));
  }
  pclose(pipe);
  if (out.size() != kFrames) out.clear();
  return out;
}

void encodeFrames(benchmark::State& state, VideoCodec codec, bool chroma444, const std::vector<PixelBuffer>& pictures) {
  VideoEncoder::Config config = VideoEncoder::Config::recommended(kWidth, kHeight, chroma444, 8'000'000);
  config.codec = codec;
  config.idleRefinement.reset();
  auto encoder = VideoEncoder::create(config, systemVideoEncoderPlatform());
  if (!encoder) {
    state.SkipWithError(encoder.error().describe().c_str());
    return;
  }
  if (pictures.empty()) {
    state.SkipWithError("no source frames (is ffmpeg installed?)");
    return;
  }
  std::vector<double> latencies;
  latencies.reserve(4096);
  size_t bytes = 0;
  uint64_t index = 0;
  bool failed = false;
  for (auto _ : state) {
    const PixelBuffer& picture = pictures[index % kFrames];
    const auto start = std::chrono::steady_clock::now();
    (*encoder)->encode(picture, index * 16'667, false, index * 16'667, [&](VideoEncoder::Result result) {
      if (result) {
        bytes += result->nalUnits.size();
      } else {
        failed = true;
      }
    });
    const auto end = std::chrono::steady_clock::now();
    latencies.push_back(std::chrono::duration<double, std::milli>(end - start).count());
    ++index;
  }
  if (failed) state.SkipWithError("an encode failed");
  std::sort(latencies.begin(), latencies.end());
  const auto at = [&](double q) { return latencies[std::min(latencies.size() - 1, static_cast<size_t>(q * latencies.size()))]; };
  state.counters["median_ms"] = at(0.5);
  state.counters["p99_ms"] = at(0.99);
  state.counters["fps"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
  const double kbit = static_cast<double>(bytes) * 8 * 60 / static_cast<double>(state.iterations()) / 1000;
  state.counters["kbit_per_s_at_60"] = kbit;
  state.counters["target_kbit"] = static_cast<double>(config.bitrate) / 1000;
  state.counters["reached_of_target"] = kbit * 1000 / static_cast<double>(config.bitrate);
}

void BM_Encode1080p60(benchmark::State& state, VideoCodec codec, bool chroma444) {
  encodeFrames(state, codec, chroma444, frames(chroma444));
}

void BM_Encode1080p60Busy(benchmark::State& state, VideoCodec codec, bool chroma444) {
  encodeFrames(state, codec, chroma444, busyFrames(chroma444));
}

BENCHMARK_CAPTURE(BM_Encode1080p60, h264_420, VideoCodec::h264, false)->Iterations(600)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Encode1080p60, h264_444, VideoCodec::h264, true)->Iterations(600)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Encode1080p60, hevc_420, VideoCodec::hevc, false)->Iterations(600)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Encode1080p60, hevc_444, VideoCodec::hevc, true)->Iterations(600)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Encode1080p60Busy, h264_420, VideoCodec::h264, false)->Iterations(600)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Encode1080p60Busy, hevc_420, VideoCodec::hevc, false)->Iterations(600)->UseRealTime()->Unit(benchmark::kMillisecond);

// Drawing one synthetic picture (the synthetic source does this per frame).
void BM_DrawTestPattern1080p(benchmark::State& state) {
  PixelBuffer buffer = *TestPattern::makeBuffer(kWidth, kHeight);
  int frame = 0;
  for (auto _ : state) {
    CairoCanvas::drawTestPattern(buffer, frame++, 2.0);
    benchmark::DoNotOptimize(buffer.plane(0).data);
  }
}
BENCHMARK(BM_DrawTestPattern1080p)->UseRealTime()->Unit(benchmark::kMillisecond);

// What a BGRA picture (the synthetic source's) costs before encoding.
void BM_ConvertBgra1080p(benchmark::State& state, PixelFormat target) {
  PixelBuffer drawn = *TestPattern::makeBuffer(kWidth, kHeight);
  CairoCanvas::drawTestPattern(drawn, 0, 2.0);
  PixelBuffer out = *PixelBuffer::make(target, kWidth, kHeight);
  SwsConverter converter;
  for (auto _ : state) {
    if (converter.transfer(drawn, out) != 0) state.SkipWithError("conversion failed");
    benchmark::DoNotOptimize(out.plane(0).data);
  }
}
BENCHMARK_CAPTURE(BM_ConvertBgra1080p, to_i420, PixelFormat::i420)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_ConvertBgra1080p, to_i444, PixelFormat::i444)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace halvern::capture
