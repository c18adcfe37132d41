// Cost of one captured frame on X11: the MIT-SHM grab, the BGRX → NV12 or
// I444 conversion, both together, against a memcpy of the same frame and
// against `ffmpeg -f x11grab` (single-threaded, NV12 out) on the same Xvfb.
// Frames per second of one core: items_per_second (CPU time of the caller;
// the X server's share of the copy is not counted, for us or for ffmpeg).

#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <sys/wait.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

#include "capture/PixelBuffer.hpp"
#include "capture/linux/X11Handles.hpp"
#include "capture/linux/X11PixelConverter.hpp"
#include "capture/linux/X11ShmGrabber.hpp"
#include "test-support/ChildProcess.hpp"
#include "test-support/X11TestServer.hpp"

namespace halvern::capture {
namespace {

// One Xvfb at 2560 × 1600 for every benchmark, with a picture on the root.
struct Screen {
  test_support::X11TestServer server{2560, 1600};
  platform::X11Session session;
  Screen() {
    if (!server.ok()) return;
    const std::string file = "/tmp/halvern-bench-root-" + std::to_string(getpid()) + ".png";
    server.run("convert -size 2560x1600 gradient:red-blue -swirl 90 " + file);
    server.run("display -window root " + file);
    std::remove(file.c_str());
    session = platform::X11Session::open(server.display());
  }
};

Screen& screen() {
  static Screen instance;
  return instance;
}

void grab(benchmark::State& state) {
  const int w = static_cast<int>(state.range(0));
  const int h = static_cast<int>(state.range(1));
  auto grabber = platform::X11ShmGrabber::make(screen().session, 0, 0, w, h);
  if (!grabber) {
    state.SkipWithError("no grabber");
    return;
  }
  for (auto _ : state) {
    auto pixels = grabber->grab();
    benchmark::DoNotOptimize(pixels);
  }
  state.SetItemsProcessed(state.iterations());
}

void grabAndConvert(benchmark::State& state, PixelFormat format) {
  const int w = static_cast<int>(state.range(0));
  const int h = static_cast<int>(state.range(1));
  auto grabber = platform::X11ShmGrabber::make(screen().session, 0, 0, w, h);
  auto picture = PixelBuffer::make(format, w, h);
  platform::X11PixelConverter converter;
  if (!grabber || !picture) {
    state.SkipWithError("no grabber");
    return;
  }
  for (auto _ : state) {
    auto pixels = grabber->grab();
    if (!pixels || !converter.convert(*pixels, grabber->stride(), w, h, *picture)) {
      state.SkipWithError("grab failed");
      break;
    }
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations());
}

void convertOnly(benchmark::State& state) {
  const int w = static_cast<int>(state.range(0));
  const int h = static_cast<int>(state.range(1));
  std::vector<uint8_t> bgrx(static_cast<size_t>(w) * static_cast<size_t>(h) * 4, 0x80);
  auto picture = PixelBuffer::make(PixelFormat::nv12, w, h);
  platform::X11PixelConverter converter;
  for (auto _ : state) {
    if (!converter.convert(bgrx.data(), w * 4, w, h, *picture)) state.SkipWithError("convert failed");
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations());
}

void memcpyFrame(benchmark::State& state) {
  const size_t bytes = static_cast<size_t>(state.range(0)) * static_cast<size_t>(state.range(1)) * 4;
  std::vector<uint8_t> from(bytes, 1);
  std::vector<uint8_t> to(bytes);
  for (auto _ : state) {
    std::memcpy(to.data(), from.data(), bytes);
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations());
  state.SetBytesProcessed(static_cast<int64_t>(bytes) * state.iterations());
}

// ffmpeg grabbing and converting to NV12 on one thread; the counter is
// frames per second of its CPU time (user + system).
void ffmpegX11grab(benchmark::State& state) {
  const int w = static_cast<int>(state.range(0));
  const int h = static_cast<int>(state.range(1));
  constexpr int kFrames = 300;
  double framesPerCpuSecond = 0;
  for (auto _ : state) {
    rusage before{};
    getrusage(RUSAGE_CHILDREN, &before);
    const std::string command = "ffmpeg -nostdin -loglevel error -threads 1 -filter_threads 1 -f x11grab "
                                "-draw_mouse 0 -framerate 1000 -video_size " +
                                std::to_string(w) + "x" + std::to_string(h) + " -i " + screen().server.display() +
                                "+0,0 -frames:v " + std::to_string(kFrames) +
                                " -vf format=nv12 -f null - >/dev/null 2>&1";
    const int rc = test_support::runShell(command).exitCode;
    rusage after{};
    getrusage(RUSAGE_CHILDREN, &after);
    if (rc != 0) {
      state.SkipWithError("ffmpeg failed");
      break;
    }
    const auto seconds = [](const timeval& t) { return static_cast<double>(t.tv_sec) + t.tv_usec / 1e6; };
    const double cpu = seconds(after.ru_utime) - seconds(before.ru_utime) + seconds(after.ru_stime) -
                       seconds(before.ru_stime);
    framesPerCpuSecond = cpu > 0 ? kFrames / cpu : 0;
  }
  state.counters["frames_per_cpu_second"] = framesPerCpuSecond;
}

#define HALVERN_SIZES ->Args({1920, 1080})->Args({2560, 1600})->Unit(benchmark::kMillisecond)

BENCHMARK(grab) HALVERN_SIZES;
BENCHMARK_CAPTURE(grabAndConvert, nv12, PixelFormat::nv12) HALVERN_SIZES;
BENCHMARK_CAPTURE(grabAndConvert, i444, PixelFormat::i444) HALVERN_SIZES;
BENCHMARK(convertOnly) HALVERN_SIZES;
BENCHMARK(memcpyFrame) HALVERN_SIZES;
BENCHMARK(ffmpegX11grab) HALVERN_SIZES->Iterations(1);

}  // namespace
}  // namespace halvern::capture
