#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>

#include "capture/CaptureError.hpp"

namespace halvern::capture {

// How the samples of one delivered buffer are laid out.
struct AudioBufferFormat {
  bool isFloat = true;
  int bitsPerChannel = 32;
  double sampleRate = 48'000;
  int channels = 2;
  bool nonInterleaved = false;  // one buffer per channel instead of one shared
};

// One buffer of captured audio as the platform delivers it. Pointers are
// valid only during the callback.
struct AudioSampleBuffer {
  AudioBufferFormat format;
  int frames = 0;
  // Buffer 0 (interleaved, or channel 0), buffer 1 (channel 1 when not
  // interleaved). A null pointer means the data could not be read.
  std::array<const void*, 2> data{nullptr, nullptr};
  // When the first frame was captured (µs of the uptime clock), if known.
  std::optional<uint64_t> presentationMicros;
};

// Both callbacks run on the stream's thread; they may call the stream's
// stop() (a stop from here returns at once).
struct AudioOutput {
  std::function<void(const AudioSampleBuffer& buffer)> onBuffer;  // on the stream's thread
  std::function<void(const CaptureError& error)> onStopped;       // the platform ended the stream
};

class AudioStream {
 public:
  virtual ~AudioStream() = default;
  // Stops delivery; no callback runs once this returns. Idempotent.
  virtual void stop() = 0;
};

// The platform's capture of what the machine plays.
class AudioSystem {
 public:
  virtual ~AudioSystem() = default;
  [[nodiscard]] virtual bool hasPermission() = 0;
  // noDisplay when there is nothing to monitor; the platform's errors otherwise.
  [[nodiscard]] virtual std::expected<std::unique_ptr<AudioStream>, CaptureError> openMonitor(AudioOutput output) = 0;
};

}  // namespace halvern::capture
