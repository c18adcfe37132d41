#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <vector>

#include "base/Clock.hpp"
#include "capture/AudioSystem.hpp"
#include "capture/CaptureError.hpp"

namespace halvern::capture {

// Captures what the machine plays and hands it out as interleaved 32-bit
// float samples at 48 kHz, in chunks of at most 8,192 frames, each with the
// capture time of its first frame (µs of the uptime clock).
//
// onAudio runs on the stream's thread and must not keep the span: the next
// chunk overwrites it; it may call stop(). One lock guards the stream, so
// start() and stop() never race; onStop (on the platform's thread) may call
// stop().
// `system` and `clock` must outlive the capturer.
class AudioCapturer {
 public:
  static constexpr int sampleRate = 48'000;
  static constexpr int channels = 2;
  static constexpr int maxChunkFrames = 8'192;

  using AudioCallback = std::function<void(std::span<const float> samples, int channelCount, uint64_t captureMicros)>;
  using StopCallback = std::function<void(const std::optional<CaptureError>&)>;

  struct Statistics {
    int64_t buffers = 0;            // buffers delivered
    int64_t frames = 0;             // frames delivered
    int64_t largestBuffer = 0;      // most frames in one buffer
    int64_t unsupportedFormat = 0;  // buffers dropped for their format
    int64_t lastDelayMicros = 0;    // last buffer: arrival minus capture time
    bool operator==(const Statistics&) const = default;
  };

  AudioCapturer(AudioCallback onAudio, StopCallback onStop, AudioSystem& system, const base::Clock& clock);
  ~AudioCapturer();
  AudioCapturer(const AudioCapturer&) = delete;
  AudioCapturer& operator=(const AudioCapturer&) = delete;

  // permissionMissing, noDisplay or the platform's error; nothing stored then.
  [[nodiscard]] std::expected<void, CaptureError> start();
  // Stops the stream when one runs; onStop is not called. Idempotent.
  void stop();

  [[nodiscard]] Statistics statistics() const;

  // One buffer from the stream (public so a stream of any kind can feed it).
  void deliver(const AudioSampleBuffer& buffer);

  // The capture time of a buffer of `frames` frames arriving at `now`: its
  // presentation time when that is not in the future and less than 1 s old,
  // else now minus the buffer's duration.
  [[nodiscard]] static uint64_t captureTime(std::optional<uint64_t> presentationMicros, uint64_t nowMicros,
                                            int frames);

 private:
  const AudioCallback onAudio_;
  const StopCallback onStop_;
  AudioSystem* system_;       // not owned
  const base::Clock* clock_;  // not owned
  std::vector<float> interleaved_;  // maxChunkFrames × channels, allocated once

  std::mutex streamMutex_;  // serialises start() and stop()
  std::unique_ptr<AudioStream> stream_;

  mutable std::mutex statsMutex_;
  Statistics statistics_;
};

}  // namespace halvern::capture
