// The system audio capturer against a private PulseAudio with a null sink:
// a known tone is played with paplay and must come back at its frequency,
// at the time it was played.

#include <gtest/gtest.h>

#include <cmath>
#include <condition_variable>
#include <mutex>
#include <vector>

#include "capture/AudioCapturer.hpp"
#include "capture/linux/PulseAudioSystem.hpp"
#include "test-support/ChildProcess.hpp"
#include "test-support/PulseTestServer.hpp"

namespace halvern::capture {
namespace {

using namespace std::chrono_literals;

struct Recording {
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<float> left;         // channel 0 of every chunk, in order
  std::vector<uint64_t> starts;    // capture time of each chunk
  std::vector<size_t> offsets;     // index in `left` where each chunk starts
  int channels = 0;
  uint64_t firstLoudMicros = 0;    // capture time of the first loud frame

  void add(std::span<const float> samples, int c, uint64_t micros) {
    std::lock_guard lock(mutex);
    channels = c;
    starts.push_back(micros);
    offsets.push_back(left.size());
    for (size_t i = 0; i < samples.size(); i += static_cast<size_t>(c)) {
      if (firstLoudMicros == 0 && std::fabs(samples[i]) > 0.1f) {
        firstLoudMicros = micros + (i / static_cast<size_t>(c)) * 1'000'000 / 48'000;
      }
      left.push_back(samples[i]);
    }
    changed.notify_all();
  }
};

TEST(AudioCapturerPulseTest, PlayedToneComesBackAtItsFrequencyAndTime) {
  test_support::PulseTestServer pulse;
  ASSERT_TRUE(pulse.ok()) << "pulseaudio did not start";
  const std::string tone = ::testing::TempDir() + "/tone-" + std::to_string(getpid()) + ".wav";
  ASSERT_TRUE(test_support::runShell("sox -n -r 48000 -c 2 -b 16 " + tone + " synth 0.5 sine 1000 gain -3").ok());

  base::ThreadSpawner threads;
  platform::PulseAudioSystem system(pulse.server(), threads.function());
  EXPECT_TRUE(system.hasPermission());
  base::UptimeClock clock;
  Recording recording;
  AudioCapturer capturer([&](std::span<const float> s, int c, uint64_t t) { recording.add(s, c, t); },
                         [](const std::optional<CaptureError>&) {}, system, clock);
  ASSERT_TRUE(capturer.start().has_value());
  {
    std::unique_lock lock(recording.mutex);
    ASSERT_TRUE(recording.changed.wait_for(lock, 10s, [&] { return !recording.left.empty(); }));
  }
  const uint64_t playStarted = clock.nowMicros();
  ASSERT_EQ(pulse.run("paplay --device=" + pulse.sink() + " " + tone), 0);
  const uint64_t playEnded = clock.nowMicros();
  {
    std::unique_lock lock(recording.mutex);
    // 0.3 s of samples after the tone ended covers the stream's latency.
    const size_t wanted = recording.left.size() + 14'400;
    ASSERT_TRUE(recording.changed.wait_for(lock, 10s, [&] { return recording.left.size() >= wanted; }));
  }
  capturer.stop();
  std::remove(tone.c_str());

  std::lock_guard lock(recording.mutex);
  EXPECT_EQ(recording.channels, 2);
  // Frequency from the zero crossings of the loud part.
  size_t first = 0;
  while (first < recording.left.size() && std::fabs(recording.left[first]) < 0.1f) ++first;
  size_t last = recording.left.size();
  while (last > first && std::fabs(recording.left[last - 1]) < 0.1f) --last;
  ASSERT_GT(last - first, 20'000u) << "the tone was not heard";
  int crossings = 0;
  for (size_t i = first + 1; i < last; ++i) {
    if ((recording.left[i - 1] < 0) != (recording.left[i] < 0)) ++crossings;
  }
  const double seconds = static_cast<double>(last - first) / 48'000.0;
  EXPECT_NEAR(crossings / 2.0 / seconds, 1000.0, 5.0);
  EXPECT_NEAR(seconds, 0.5, 0.05);

  // Timing: the tone starts between the start of paplay and its end; chunk
  // stamps never go back, and over the whole recording they advance as far
  // as the frames last (no drift). A single chunk may be stamped late by the
  // scheduler on a busy machine, so each step only has a loose bound.
  EXPECT_GE(recording.firstLoudMicros + 20'000, playStarted);
  EXPECT_LE(recording.firstLoudMicros, playEnded);
  ASSERT_GE(recording.starts.size(), 2u);
  for (size_t k = 1; k < recording.starts.size(); ++k) {
    const auto expected = (recording.offsets[k] - recording.offsets[k - 1]) * 1'000'000 / 48'000;
    const auto actual = static_cast<int64_t>(recording.starts[k]) - static_cast<int64_t>(recording.starts[k - 1]);
    EXPECT_GE(actual, 0) << "chunk " << k;
    EXPECT_NEAR(static_cast<double>(actual), static_cast<double>(expected), 100'000.0) << "chunk " << k;
  }
  const auto spanFrames = recording.offsets.back() - recording.offsets.front();
  const auto spanMicros = static_cast<int64_t>(recording.starts.back()) - static_cast<int64_t>(recording.starts.front());
  EXPECT_NEAR(static_cast<double>(spanMicros), static_cast<double>(spanFrames) * 1e6 / 48'000.0, 50'000.0);
  const auto stats = capturer.statistics();
  EXPECT_GT(stats.buffers, 0);
  EXPECT_EQ(stats.unsupportedFormat, 0);
  EXPECT_GE(stats.lastDelayMicros, 0);
  EXPECT_LT(stats.lastDelayMicros, 1'000'000);
}

TEST(AudioCapturerPulseTest, ServerGoingAwayStopsTheCapturer) {
  test_support::PulseTestServer pulse;
  ASSERT_TRUE(pulse.ok()) << "pulseaudio did not start";
  base::ThreadSpawner threads;
  platform::PulseAudioSystem system(pulse.server(), threads.function());
  base::UptimeClock clock;
  std::mutex mutex;
  std::condition_variable stopped;
  std::optional<CaptureError> error;
  bool called = false;
  std::unique_ptr<AudioCapturer> capturer;
  capturer = std::make_unique<AudioCapturer>(
      [](std::span<const float>, int, uint64_t) {},
      [&](const std::optional<CaptureError>& e) {
        capturer->stop();  // from the audio thread, inside the callback
        std::lock_guard lock(mutex);
        error = e;
        called = true;
        stopped.notify_all();
      },
      system, clock);
  ASSERT_TRUE(capturer->start().has_value());
  pulse.stop();
  std::unique_lock lock(mutex);
  ASSERT_TRUE(stopped.wait_for(lock, 10s, [&] { return called; }));
  ASSERT_TRUE(error.has_value());
  EXPECT_EQ(error->code, CaptureError::Code::system);
  lock.unlock();
  capturer->stop();  // nothing left to stop
}

TEST(AudioCapturerPulseTest, NoServerMeansNoPermission) {
  base::ThreadSpawner threads;
  platform::PulseAudioSystem system("unix:/nonexistent/pulse/native", threads.function());
  EXPECT_FALSE(system.hasPermission());
  base::UptimeClock clock;
  AudioCapturer capturer([](std::span<const float>, int, uint64_t) {}, [](const std::optional<CaptureError>&) {},
                         system, clock);
  EXPECT_EQ(capturer.start().error(), CaptureError::permissionMissing());
}

}  // namespace
}  // namespace halvern::capture
