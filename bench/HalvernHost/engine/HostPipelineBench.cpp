// The engine's picture road at 1080p60 with x264, in real time: from a
// picture handed over by the synthetic source to the last datagram of its
// frame handed to the viewer's path (p50, p99), and CPU per frame, beside
// the same parts run alone one after another on one thread (draw, encode,
// packetize). The engine's extra cost is the difference.

#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>

#include "HalvernHost/engine/AsioTimerService.hpp"
#include "HalvernHost/engine/HostEngine.hpp"
#include "HalvernHost/engine/SyntheticSource.hpp"
#include "base/Clock.hpp"
#include "capture/EncodedVideoFrame.hpp"
#include "capture/TestPattern.hpp"
#include "capture/linux/CairoCanvas.hpp"
#include "capture/linux/CodecPlatform.hpp"
#include "media-transport/FrameSender.hpp"
#include "media-transport/Reassembler.hpp"
#include "viewer-protocol/Datagram.hpp"

namespace halvern::halvern_host::engine {
namespace {

constexpr int kWidth = 1920;
constexpr int kHeight = 1080;
// Three seconds at 60 frames a second is about 180 pictures, the number of iterations partsAlone
// is given.
constexpr auto kRun = std::chrono::seconds(3);

// User plus system time of the whole process, all threads included, so a cost is the difference of
// two calls. For example, 2 s and 500,000 µs give 2500 ms.
double cpuMillis() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  const auto ms = [](const timeval& t) { return t.tv_sec * 1e3 + t.tv_usec / 1e3; };
  return ms(usage.ru_utime) + ms(usage.ru_stime);
}

// Sorts its own copy and picks an existing sample, rounding the index down: with 180 values, p =
// 0.99 gives 0.99 × 179 = 177.21, so index 177. No values give 0.
double percentile(std::vector<double> values, double p) {
  if (values.empty()) return 0;
  std::ranges::sort(values);
  return values[static_cast<size_t>(p * static_cast<double>(values.size() - 1))];
}

// A path that reassembles as the datagrams arrive and notes, per frame,
// the time its last datagram came in against the picture's capture time.
class TimingPath final : public media_transport::DatagramPath {
 public:
  using media_transport::DatagramPath::send;
  [[nodiscard]] int64_t maxDatagramSize() const override { return 1'200; }
  // A constant 16 MiB of free space and an empty queue tell the sender that this path is never
  // congested, so the figures hold no waiting for a network.
  [[nodiscard]] int64_t sendBufferSpace() override { return 1 << 24; }
  [[nodiscard]] std::optional<int64_t> queuedBytes() override { return 0; }
  [[nodiscard]] media_transport::PathResult send(base::Bytes bytes) override {
    // Read before decoding and before the lock, so the bench's own reassembly does not count
    // towards this datagram's latency.
    const uint64_t now = base::uptimeMicros();
    auto datagram = viewer_protocol::Datagram::decode(bytes);
    if (!datagram) return {};
    std::lock_guard lock(mutex_);
    // One datagram may complete no frame, and only events that carry a frame add a sample. A frame
    // that never completes is therefore missing from the latencies, not counted as slow.
    for (auto& event : reassembler_.receive(std::move(*datagram))) {
      if (const auto* frame = event.frame()) {
        if (auto encoded = capture::EncodedVideoFrame::decode(frame->data)) {
          // The subtraction makes sense only because the presentation time is on the same uptime
          // clock as now. A difference of 16,700 µs is stored as 16.7 ms.
          latencies_.push_back(static_cast<double>(now - encoded->presentationMicros) / 1e3);
        }
      }
    }
    return {};
  }
  std::vector<double> latencies() {
    // Returns a copy under the lock, because the engine's threads may still be inside send() when
    // the bench thread asks.
    std::lock_guard lock(mutex_);
    return latencies_;
  }

 private:
  std::mutex mutex_;
  media_transport::Reassembler reassembler_{media_transport::Reassembler::Config{}};
  std::vector<double> latencies_;
};

// Only the path does anything here; control messages, bitrate notes and the close are dropped. The
// bench keeps its own pointer to the viewer so that it can read the latencies after the engine is
// gone.
class BenchViewer final : public ViewerLink {
 public:
  [[nodiscard]] std::shared_ptr<media_transport::DatagramPath> path() override { return path_; }
  void send(const viewer_protocol::ControlMessage&) override {}
  void close(viewer_protocol::SessionEndReason) override {}
  void noteBitrate(double) override {}
  std::shared_ptr<TimingPath> path_ = std::make_shared<TimingPath>();
};

// Both benchmarks draw through this function, so the cost of drawing is the same on each side of
// the comparison.
void paint(capture::PixelBuffer& buffer, int frame) { capture::CairoCanvas::drawTestPattern(buffer, frame, 2.0); }

// Matches what the engine run is set up with: the same size, 20 Mbit/s, 60 frames a second and
// h264. Change one side only and the two results no longer compare.
capture::VideoEncoder::Config encoderConfig() {
  auto config = capture::VideoEncoder::Config::recommended(kWidth, kHeight, false, 20'000'000);
  config.codec = viewer_protocol::VideoCodec::h264;
  config.frameRate = 60;
  return config;
}

void enginePipeline(benchmark::State& state) {
  for (auto _ : state) {
    boost::asio::io_context io;
    // Without the guard, run() would return as soon as the context had nothing to do, and timers
    // set later would never fire.
    auto work = boost::asio::make_work_guard(io);
    AsioTimerService timers(io.get_executor());
    // The send timers get a context and a thread of their own, apart from the one that runs the
    // source's timers.
    boost::asio::io_context sendIo;
    auto sendWork = boost::asio::make_work_guard(sendIo);
    AsioTimerService sendTimers(sendIo.get_executor());
    EncoderCache cache(capture::systemVideoEncoderPlatform());
    HostEngine::Config config;
    config.source = FrameSourceKind{FrameSourceKind::Synthetic{}};
    config.audioSource = AudioSourceKind::none;
    config.startBitrate = 20'000'000;
    config.disablesIdleRefinement = true;
    HostEngine::Environment env;
    env.timers = &timers;
    env.sendTimers = &sendTimers;
    env.encoders = &cache;
    // The lambda keeps references to config and timers on this stack frame, so both must outlive
    // the engine.
    env.makeSource = [&](const capture::ScreenCapturer::Config& c, FrameSource::FrameCallback onFrame,
                         FrameSource::StopCallback) -> std::shared_ptr<FrameSource> {
      return std::make_shared<SyntheticSource>(c, config.source, std::move(onFrame), timers, paint);
    };
    env.listDisplays = [] {
      return std::vector<viewer_protocol::DisplayInfo>{{1, "bench", kWidth, kHeight, 1.0, true}};
    };
    auto engine = std::make_unique<HostEngine>(config, env);
    // The threads start before attach() so that work it posts can run. They are declared after the
    // contexts and so are joined before those are destroyed.
    std::jthread main([&] { io.run(); });
    std::jthread send([&] { sendIo.run(); });
    auto viewer = std::make_shared<BenchViewer>();
    viewer_protocol::Hello hello;
    hello.clientKind = viewer_protocol::ClientKind::mac;
    hello.capabilities.maxWidth = kWidth;
    hello.capabilities.maxHeight = kHeight;
    // Offers h264 alone, the codec partsAlone encodes with.
    hello.capabilities.decodes = std::vector<std::string>{"h264"};
    // Taken before attach(), so the cost of starting the session is spread over the frames as
    // well.
    const double cpuStart = cpuMillis();
    if (!engine->attach(viewer, hello, HostEngine::SessionRole::owner(), std::nullopt, false, "bench", std::nullopt,
                        std::nullopt)) {
      state.SkipWithError("attach failed");
      return;
    }
    std::this_thread::sleep_for(kRun);
    engine->detach(*viewer);
    const double cpu = cpuMillis() - cpuStart;
    // The engine goes first, while its contexts still exist. Then the guards are released and the
    // contexts stopped, which lets both run() calls return and the threads be joined at the end of
    // the scope.
    engine.reset();
    work.reset();
    sendWork.reset();
    io.stop();
    sendIo.stop();
    const auto latencies = viewer->path_->latencies();
    // Counts frames that were fully reassembled and decoded, not pictures drawn; the CPU time per
    // frame is divided by this number too.
    state.counters["frames"] = static_cast<double>(latencies.size());
    state.counters["p50_ms"] = percentile(latencies, 0.50);
    state.counters["p99_ms"] = percentile(latencies, 0.99);
    state.counters["cpu_ms_per_frame"] = latencies.empty() ? 0 : cpu / static_cast<double>(latencies.size());
  }
}

// The same parts, alone: draw, encode, packetize into a null path.
void partsAlone(benchmark::State& state) {
  // Reports the same datagram size and free space as TimingPath, so frames are cut the same way,
  // but drops the bytes without reassembling them.
  class NullPath final : public media_transport::DatagramPath {
   public:
    using media_transport::DatagramPath::send;
    [[nodiscard]] int64_t maxDatagramSize() const override { return 1'200; }
    [[nodiscard]] int64_t sendBufferSpace() override { return 1 << 24; }
    [[nodiscard]] std::optional<int64_t> queuedBytes() override { return 0; }
    [[nodiscard]] media_transport::PathResult send(base::Bytes) override { return {}; }
  };
  auto encoder = capture::VideoEncoder::create(encoderConfig(), capture::systemVideoEncoderPlatform());
  if (!encoder) {
    state.SkipWithError("no encoder");
    return;
  }
  media_transport::FrameSender sender(std::make_shared<NullPath>(), std::nullopt, false);
  auto picture = capture::TestPattern::makeBuffer(kWidth, kHeight);
  std::vector<double> latencies;
  int frame = 0;
  // Kept across iterations so its storage can be reused. The bytes that count are the first *size,
  // not packed.size().
  base::Bytes packed;
  const double cpuStart = cpuMillis();
  for (auto _ : state) {
    // Serves both as the picture's presentation time and as the start of the latency, so drawing
    // is included.
    const uint64_t start = base::uptimeMicros();
    paint(*picture, frame++);
    (*encoder)->encode(*picture, start, false, std::nullopt, [&](capture::VideoEncoder::Result result) {
      if (result) {
        if (auto size = result->encode(packed)) {
          (void)sender.send(base::ByteView(packed.data(), *size), result->isKeyframe, false, 0, false);
        }
      }
    });
    latencies.push_back(static_cast<double>(base::uptimeMicros() - start) / 1e3);
  }
  state.counters["p50_ms"] = percentile(latencies, 0.50);
  state.counters["p99_ms"] = percentile(latencies, 0.99);
  state.counters["cpu_ms_per_frame"] = (cpuMillis() - cpuStart) / static_cast<double>(std::max<size_t>(latencies.size(), 1));
}

// One iteration is a full run of kRun with its own engine. Real time is used because the measuring
// thread mostly sleeps while other threads do the work.
BENCHMARK(enginePipeline)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(partsAlone)->Iterations(180)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace halvern::halvern_host::engine
