/*
 * Opens a monitor stream whose buffer callback leads to deliver(), which checks the format, dates
 * the buffer through captureTime(), copies it piece by piece into interleaved_ and passes each
 * piece to onAudio_. start() and stop() swap stream_ under streamMutex_ and stop the old stream
 * after releasing it. The counters have a lock of their own, so statistics() does not wait while a
 * stream is swapped.
 */
#include "capture/AudioCapturer.hpp"

#include <algorithm>
#include <utility>

namespace halvern::capture {

AudioCapturer::AudioCapturer(AudioCallback onAudio, StopCallback onStop, AudioSystem& system,
                             const base::Clock& clock)
    : onAudio_(std::move(onAudio)),
      onStop_(std::move(onStop)),
      system_(&system),
      clock_(&clock),
      interleaved_(static_cast<size_t>(maxChunkFrames) * channels) {}

// The stream's callbacks capture `this`, so the stream must be stopped before the members go; no
// callback runs once its stop() returns.
AudioCapturer::~AudioCapturer() { stop(); }

std::expected<void, CaptureError> AudioCapturer::start() {
  if (!system_->hasPermission()) return std::unexpected(CaptureError::permissionMissing());
  AudioOutput output{[this](const AudioSampleBuffer& buffer) { deliver(buffer); },
                     [this](const CaptureError& error) {
                       if (onStop_) onStop_(error);
                     }};
  // Opened outside the lock: the new stream's thread may already report a
  // failure, and onStop call stop(), while opening waits for that thread.
  auto opened = system_->openMonitor(std::move(output));
  if (!opened) return std::unexpected(opened.error());
  std::unique_ptr<AudioStream> replaced;
  {
    std::lock_guard lock(streamMutex_);
    replaced = std::exchange(stream_, std::move(*opened));
  }
  // The stream replaced is stopped outside the lock, as in stop(): its
  // thread may be in onStop calling stop() while this waits for it.
  if (replaced) replaced->stop();
  return {};
}

void AudioCapturer::stop() {
  std::unique_ptr<AudioStream> stream;
  {
    std::lock_guard lock(streamMutex_);
    stream = std::exchange(stream_, nullptr);
  }
  // Stopped outside the lock: a stop callback on the stream's thread may
  // call stop() too while this waits for that thread.
  if (stream) stream->stop();
}

AudioCapturer::Statistics AudioCapturer::statistics() const {
  std::lock_guard lock(statsMutex_);
  return statistics_;
}

uint64_t AudioCapturer::captureTime(std::optional<uint64_t> presentationMicros, uint64_t nowMicros, int frames) {
  // 480 frames last 480 × 1,000,000 / 48,000 = 10,000 µs. A negative count becomes 0 first, since
  // the cast would turn it into a huge number.
  const uint64_t duration = static_cast<uint64_t>(std::max(frames, 0)) * 1'000'000 / sampleRate;
  const uint64_t fallback = nowMicros - duration;
  // The check against the future comes first, because the unsigned subtraction after it would wrap
  // for a later time.
  if (presentationMicros && *presentationMicros <= nowMicros && nowMicros - *presentationMicros < 1'000'000) {
    return *presentationMicros;
  }
  return fallback;
}

void AudioCapturer::deliver(const AudioSampleBuffer& buffer) {
  const AudioBufferFormat& format = buffer.format;
  if (!format.isFloat || format.bitsPerChannel != 32 || format.sampleRate != 48'000.0 || format.channels < 1 ||
      format.channels > 2 || buffer.frames < 1) {
    std::lock_guard lock(statsMutex_);
    ++statistics_.unsupportedFormat;
    return;
  }
  const int c = format.channels;
  const int n = buffer.frames;
  const uint64_t now = clock_->nowMicros();
  const uint64_t capture = captureTime(buffer.presentationMicros, now, n);

  const auto* first = static_cast<const float*>(buffer.data[0]);
  // Interleaved data has both channels in buffer 0, so both pointers are then the same.
  const auto* second = static_cast<const float*>(format.nonInterleaved ? buffer.data[1] : buffer.data[0]);
  if (!first || (c == 2 && !second)) return;  // unreadable: dropped without a count

  // 20,000 frames go out as chunks of 8,192, 8,192 and 3,616.
  for (int u = 0; u < n; u += maxChunkFrames) {
    const int count = std::min(maxChunkFrames, n - u);
    for (int channel = 0; channel < c; ++channel) {
      const float* source = channel == 0 ? first : second;
      size_t index = 0;
      size_t step = 1;
      if (format.nonInterleaved) {
        index = static_cast<size_t>(u);
      } else {
        // In stereo at u = 8,192, channel 1 starts at sample 16,385 and moves on by 2.
        index = static_cast<size_t>(u) * static_cast<size_t>(c) + static_cast<size_t>(channel);
        step = static_cast<size_t>(c);
      }
      for (int frame = 0; frame < count; ++frame, index += step) {
        interleaved_[static_cast<size_t>(frame) * static_cast<size_t>(c) + static_cast<size_t>(channel)] =
            source[index];
      }
    }
    if (onAudio_) {
      // The time comes from the frame offset rather than a running sum, so rounding does not build
      // up: the second chunk is 170,666 µs after the first.
      onAudio_(std::span<const float>(interleaved_.data(), static_cast<size_t>(count) * static_cast<size_t>(c)), c,
               capture + static_cast<uint64_t>(u) * 1'000'000 / sampleRate);
    }
  }

  // Locked only after the callbacks, so onAudio_ can call statistics() without deadlocking.
  std::lock_guard lock(statsMutex_);
  statistics_.buffers += 1;
  statistics_.frames += n;
  statistics_.largestBuffer = std::max<int64_t>(statistics_.largestBuffer, n);
  statistics_.lastDelayMicros = static_cast<int64_t>(now - capture);
}

}  // namespace halvern::capture
