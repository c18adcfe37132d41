/*
 * Tests AudioCapturer without a sound server. FakeAudioSystem keeps the callbacks it is given at
 * start, so a test can push buffers or a stop straight into the capturer and look at the result at
 * once; the fixture collects the delivered chunks and stop reports. Its clock stands still at
 * 10,000,000 µs, which makes time stamps and delays exact. The restart test at the end uses a
 * second fake with real threads, because it checks locking between start() and a stream that is
 * ending.
 */
#include "capture/AudioCapturer.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <numeric>
#include <thread>
#include <utility>
#include <vector>

namespace halvern::capture {
namespace {

// Opens streams that do nothing by themselves. A set failure is returned before the count goes up,
// so `opened` counts successful openings only.
class FakeAudioSystem final : public AudioSystem {
 public:
  struct Stream final : AudioStream {
    // Points at the counter in the system, so the count can still be read after the capturer has
    // let go of the stream.
    int* stops;
    void stop() override { ++*stops; }
  };
  bool permission = true;
  std::optional<CaptureError> failure;
  AudioOutput output;
  int opened = 0;
  int stops = 0;

  bool hasPermission() override { return permission; }
  std::expected<std::unique_ptr<AudioStream>, CaptureError> openMonitor(AudioOutput out) override {
    if (failure) return std::unexpected(*failure);
    ++opened;
    output = std::move(out);
    auto stream = std::make_unique<Stream>();
    stream->stops = &stops;
    return stream;
  }
};

// Holds its own copy of the samples, so a test can check them after the callback has returned.
struct Chunk {
  std::vector<float> samples;
  int channels;
  uint64_t micros;
};

class AudioCapturerTest : public ::testing::Test {
 protected:
  // The callbacks write into the fixture's vectors through `this`, on whichever thread calls them;
  // with the fake system that is the test's own thread, so no lock is needed.
  AudioCapturer make() {
    return AudioCapturer(
        [this](std::span<const float> s, int c, uint64_t t) { chunks.push_back({{s.begin(), s.end()}, c, t}); },
        [this](const std::optional<CaptureError>& e) { stops.push_back(e); }, system, clock);
  }
  FakeAudioSystem system;
  base::FixedClock clock{10'000'000};
  std::vector<Chunk> chunks;
  std::vector<std::optional<CaptureError>> stops;
};

// Permission is tested first, then an error from the system. Each must come out of start()
// unchanged, with no stream opened.
TEST_F(AudioCapturerTest, StartFailures) {
  {
    auto capturer = make();
    system.permission = false;
    EXPECT_EQ(capturer.start().error(), CaptureError::permissionMissing());
    system.permission = true;
    system.failure = CaptureError::noDisplay();
    EXPECT_EQ(capturer.start().error(), CaptureError::noDisplay());
    EXPECT_EQ(system.opened, 0);
  }
}

TEST_F(AudioCapturerTest, StopTwiceStopsOnce) {
  auto capturer = make();
  ASSERT_TRUE(capturer.start().has_value());
  capturer.stop();
  capturer.stop();
  EXPECT_EQ(system.stops, 1);
  EXPECT_TRUE(stops.empty());  // stop() does not call onStop
}

// Chunks hold at most 8192 frames. The 10,000 stereo frames therefore split into 8192 frames
// (16,384 floats) and 1808 frames (3616 floats).
TEST_F(AudioCapturerTest, LongBufferIsCutIntoChunks) {
  auto capturer = make();
  ASSERT_TRUE(capturer.start().has_value());
  std::vector<float> interleaved(20'000);
  // Each sample's value is its own index, so a lost, repeated or shifted sample shows up in the
  // checks below.
  std::iota(interleaved.begin(), interleaved.end(), 0.0f);
  AudioSampleBuffer buffer;
  buffer.frames = 10'000;
  buffer.data = {interleaved.data(), nullptr};
  buffer.presentationMicros = 9'800'000;
  system.output.onBuffer(buffer);
  ASSERT_EQ(chunks.size(), 2u);
  EXPECT_EQ(chunks[0].samples.size(), 16'384u);
  EXPECT_EQ(chunks[1].samples.size(), 3'616u);
  EXPECT_EQ(chunks[0].micros, 9'800'000u);
  // The second chunk starts 8192 frames later: 8192 × 1,000,000 / 48,000 = 170,666 µs, rounded
  // down.
  EXPECT_EQ(chunks[1].micros, 9'800'000u + 170'666u);
  EXPECT_EQ(chunks[1].samples[0], 16'384.0f);  // frame 8192, left
  EXPECT_EQ(chunks[1].samples.back(), 19'999.0f);
  const auto stats = capturer.statistics();
  EXPECT_EQ(stats.buffers, 1);
  EXPECT_EQ(stats.frames, 10'000);
  EXPECT_EQ(stats.largestBuffer, 10'000);
  // The clock's 10,000,000 minus the buffer's stamp of 9,800,000.
  EXPECT_EQ(stats.lastDelayMicros, 200'000);
}

// Two separate planes must come out as alternating left and right samples, while mono stays one
// channel and is not doubled.
TEST_F(AudioCapturerTest, LayoutsAreInterleaved) {
  auto capturer = make();
  ASSERT_TRUE(capturer.start().has_value());
  const std::vector<float> left{1, 2, 3};
  const std::vector<float> right{-1, -2, -3};
  const std::vector<float> mono{0.5f, 0.25f};
  struct Case {
    const char* name;
    AudioSampleBuffer buffer;
    std::vector<float> expected;
    int channels;
  };
  AudioSampleBuffer planar;
  planar.format.nonInterleaved = true;
  planar.frames = 3;
  planar.data = {left.data(), right.data()};
  AudioSampleBuffer single;
  single.format.channels = 1;
  single.frames = 2;
  single.data = {mono.data(), nullptr};
  const Case cases[] = {
      {"two planes", planar, {1, -1, 2, -2, 3, -3}, 2},
      {"mono as it is", single, {0.5f, 0.25f}, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Both cases share one running capturer, so the chunks of the case before have to go.
    chunks.clear();
    system.output.onBuffer(c.buffer);
    ASSERT_EQ(chunks.size(), 1u);
    EXPECT_EQ(chunks[0].samples, c.expected);
    EXPECT_EQ(chunks[0].channels, c.channels);
  }
}

// Each case departs from 48 kHz, 32-bit float with one or two channels, or has no frames. Such a
// buffer raises unsupportedFormat by one and reaches no chunk.
TEST_F(AudioCapturerTest, OtherFormatsAreCountedAndDropped) {
  auto capturer = make();
  ASSERT_TRUE(capturer.start().has_value());
  // Enough for the largest cases: 8 frames of 2 channels.
  const std::vector<float> samples(16);
  struct Case {
    const char* name;
    AudioBufferFormat format;
    int frames;
  };
  const Case cases[] = {
      {"44.1 kHz", {true, 32, 44'100, 2, false}, 8},
      {"16 bit", {false, 16, 48'000, 2, false}, 8},
      {"integer 32 bit", {false, 32, 48'000, 2, false}, 8},
      {"six channels", {true, 32, 48'000, 6, false}, 2},
      {"no frames", {true, 32, 48'000, 2, false}, 0},
  };
  int64_t expected = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    AudioSampleBuffer buffer{c.format, c.frames, {samples.data(), nullptr}, std::nullopt};
    system.output.onBuffer(buffer);
    EXPECT_EQ(capturer.statistics().unsupportedFormat, ++expected);
  }
  EXPECT_TRUE(chunks.empty());
  // Unreadable data is dropped without a count.
  system.output.onBuffer(AudioSampleBuffer{{}, 8, {nullptr, nullptr}, std::nullopt});
  EXPECT_EQ(capturer.statistics().unsupportedFormat, expected);
  // Neither the unsupported buffers nor the unreadable one count as received.
  EXPECT_EQ(capturer.statistics().buffers, 0);
}

// A stamp is used when it is between 0 and 999,999 µs old. Otherwise the time is worked out as if
// the last frame had just arrived: 480 frames last 10,000 µs, so the fallback is 9,990,000.
TEST(AudioCapturerTimeTest, CaptureTimeFallsBackForImplausibleStamps) {
  const uint64_t now = 10'000'000;
  struct Case {
    const char* name;
    std::optional<uint64_t> pts;
    uint64_t expected;
  };
  const uint64_t fallback = now - 480 * 1'000'000 / 48'000;  // 10 ms of frames
  const Case cases[] = {
      {"recent", now - 20'000, now - 20'000},
      {"exactly now", now, now},
      {"two seconds old", now - 2'000'000, fallback},
      {"just under a second old", now - 999'999, now - 999'999},
      {"one second old", now - 1'000'000, fallback},
      {"in the future", now + 1, fallback},
      {"unknown", std::nullopt, fallback},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(AudioCapturer::captureTime(c.pts, now, 480), c.expected);
  }
}

// A stop that comes from the platform is reported once with its error, unlike a call to stop(),
// which reports nothing.
TEST_F(AudioCapturerTest, PlatformStopReachesOnStop) {
  auto capturer = make();
  ASSERT_TRUE(capturer.start().has_value());
  system.output.onStopped(CaptureError::system("audio stream ended"));
  ASSERT_EQ(stops.size(), 1u);
  EXPECT_EQ(stops[0], CaptureError::system("audio stream ended"));
}

// A platform whose stream, when stopped, first lets its own thread finish
// ending the stream (onStopped runs there) and waits for it, as a real
// stream joins its thread.
class EndingAudioSystem final : public AudioSystem {
 public:
  struct Stream final : AudioStream {
    EndingAudioSystem* system;
    AudioOutput output;
    bool stopped = false;
    void stop() override {
      // The flag is set before anything else, so a repeated stop() returns at once and does not
      // end the stream a second time.
      if (std::exchange(stopped, true) || !system->endOnStop) return;
      // A packaged_task supplies a future that can be waited on with a time limit, which
      // std::thread::join() cannot do.
      std::packaged_task<void()> ending([this] { output.onStopped(CaptureError::system("ended")); });
      auto done = ending.get_future();
      std::thread thread(std::move(ending));
      // Bounded: a deadlocked callback is reported instead of hanging.
      if (done.wait_for(std::chrono::seconds(10)) == std::future_status::ready) {
        thread.join();
      } else {
        system->stuck = true;
        // Kept for the test to join later, since destroying a thread that is still joinable
        // terminates the program.
        system->leftover = std::move(thread);
      }
    }
  };
  bool endOnStop = true;
  bool stuck = false;
  std::thread leftover;

  bool hasPermission() override { return true; }
  std::expected<std::unique_ptr<AudioStream>, CaptureError> openMonitor(AudioOutput out) override {
    auto stream = std::make_unique<Stream>();
    stream->system = this;
    stream->output = std::move(out);
    return stream;
  }
};

// Restarting replaces the running stream; that stream's thread may be in
// onStop calling stop() at that moment, which must not deadlock.
TEST(AudioCapturerRestartTest, ReplacedStreamMayCallStopFromOnStop) {
  EndingAudioSystem system;
  base::FixedClock clock{10'000'000};
  // Atomic because onStop runs on the streams' own threads.
  std::atomic<int> onStops{0};
  AudioCapturer* self = nullptr;
  AudioCapturer capturer(
      [](std::span<const float>, int, uint64_t) {},
      [&](const std::optional<CaptureError>&) {
        ++onStops;
        self->stop();
      },
      system, clock);
  // Set before the first start(), so it is valid whenever onStop uses it.
  self = &capturer;
  ASSERT_TRUE(capturer.start().has_value());
  // The second start() stops the first stream, whose thread calls onStop and from there stop().
  // That call ends the new stream, which reports as well; its own stop() then finds nothing left.
  ASSERT_TRUE(capturer.start().has_value());
  // By now start() has returned and released its lock, so a thread that was blocked on it can
  // finish and be joined.
  if (system.leftover.joinable()) system.leftover.join();
  EXPECT_FALSE(system.stuck) << "start() held its lock while the replaced stream ended";
  EXPECT_EQ(onStops.load(), 2);  // the replaced stream, then the one its onStop stopped
}

}  // namespace
}  // namespace halvern::capture
