#pragma once

#include <atomic>
#include <optional>
#include <string>

#include "base/ThreadSpawner.hpp"
#include "capture/AudioSystem.hpp"
#include "capture/linux/PulseHandles.hpp"

namespace halvern::capture::platform {

// One record stream on a monitor source, with its own threaded main loop.
// Buffers are handed to the output on the loop's thread. A stop from one of
// the output's callbacks leaves stopping the loop to a thread from `spawn`,
// which outlives the stream.
class PulseMonitorStream final : public AudioStream {
 public:
  // Connects to `server` ("" = default). With `connectOnly` it stops after
  // the connection (a permission probe) and returns no stream.
  static std::expected<std::unique_ptr<PulseMonitorStream>, CaptureError> open(const std::string& server,
                                                                               AudioOutput output,
                                                                               base::SpawnFunction spawn,
                                                                               bool connectOnly = false);
  ~PulseMonitorStream() override;
  void stop() override;

 private:
  PulseMonitorStream(AudioOutput output, base::SpawnFunction spawn)
      : output_(std::move(output)), spawn_(std::move(spawn)) {}
  std::expected<void, CaptureError> connect(const std::string& server);
  std::expected<std::string, CaptureError> defaultSink();
  std::expected<void, CaptureError> record(const std::string& source);
  void disconnect();  // with the loop's lock held

  static void onContextState(pa_context* context, void* self) noexcept;
  static void onStreamState(pa_stream* stream, void* self) noexcept;
  static void onRead(pa_stream* stream, size_t bytes, void* self) noexcept;
  uint64_t smoothedStamp(uint64_t measured);
  static void onServerInfo(pa_context* context, const pa_server_info* info, void* self) noexcept;

  const AudioOutput output_;
  const base::SpawnFunction spawn_;
  PulseMainloop loop_;
  PulseContext context_;
  PulseStream stream_;
  std::string defaultSink_;
  bool infoDone_ = false;
  std::atomic<bool> running_{false};  // open() finished
  std::atomic<bool> stopping_{false};
  bool stopped_ = false;
  // Stamp of the last buffer and how long it lasts, for smoothing (audio thread only).
  std::optional<uint64_t> lastStamp_;
  uint64_t lastFramesMicros_ = 0;
};

}  // namespace halvern::capture::platform
