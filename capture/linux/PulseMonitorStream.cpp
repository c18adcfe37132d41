/*
 * Records a sink's monitor source and passes each piece of sound to the output with a smoothed
 * capture time. open() connects, asks for the default sink and starts recording, each step
 * sleeping on the main loop until a callback signals it. After that the loop's thread drives
 * everything: onRead() delivers buffers and the state callbacks report a lost connection or
 * stream. The loop's lock guards the PulseAudio objects, and stop() detaches the callbacks before
 * it tears them down.
 */
#include "capture/linux/PulseMonitorStream.hpp"

#include <algorithm>
#include <memory>

#include "base/Clock.hpp"

namespace halvern::capture::platform {
namespace {

constexpr uint32_t kRate = 48'000;
constexpr uint8_t kChannels = 2;
constexpr uint32_t kFragmentFrames = 480;  // 10 ms

// Must be called before the context disconnects or makes another call, since it reads the
// context's latest error.
CaptureError pulseError(const char* what, pa_context* context) {
  return CaptureError::system(std::string(what) + ": " + pa_strerror(context ? pa_context_errno(context) : 0));
}

}  // namespace

// Each early return destroys the local stream, whose destructor calls stop(), so a half-made
// connection is taken down too. That is also how a connectOnly probe closes its connection before
// returning a null pointer as success.
std::expected<std::unique_ptr<PulseMonitorStream>, CaptureError> PulseMonitorStream::open(const std::string& server,
                                                                                          AudioOutput output,
                                                                                          base::SpawnFunction spawn,
                                                                                          bool connectOnly) {
  std::unique_ptr<PulseMonitorStream> stream(new PulseMonitorStream(std::move(output), std::move(spawn)));
  if (auto connected = stream->connect(server); !connected) return std::unexpected(connected.error());
  if (connectOnly) return std::unique_ptr<PulseMonitorStream>{};
  auto sink = stream->defaultSink();
  if (!sink) return std::unexpected(sink.error());
  if (auto recording = stream->record(*sink + ".monitor"); !recording) return std::unexpected(recording.error());
  stream->running_ = true;  // from now on a failure is reported, not returned
  return stream;
}

std::expected<void, CaptureError> PulseMonitorStream::connect(const std::string& server) {
  loop_.reset(pa_threaded_mainloop_new());
  if (!loop_) return std::unexpected(CaptureError::system("pulse main loop failed"));
  pa_threaded_mainloop_set_name(loop_.get(), "halvern-audio");
  context_.reset(pa_context_new(pa_threaded_mainloop_get_api(loop_.get()), "halvern audio capture"));
  if (!context_) return std::unexpected(CaptureError::system("pulse context failed"));
  // Set before the loop starts, so no lock is needed yet and no state change can be missed.
  pa_context_set_state_callback(context_.get(), &PulseMonitorStream::onContextState, this);
  // PA_CONTEXT_NOAUTOSPAWN makes a missing server an error instead of launching one.
  if (pa_context_connect(context_.get(), server.empty() ? nullptr : server.c_str(), PA_CONTEXT_NOAUTOSPAWN,
                         nullptr) < 0) {
    return std::unexpected(pulseError("pulse connect failed", context_.get()));
  }
  if (pa_threaded_mainloop_start(loop_.get()) < 0) return std::unexpected(CaptureError::system("pulse loop start failed"));
  PulseLock lock(loop_.get());
  // The wait gives up the lock while asleep and holds it again on return. As the state is read
  // under the lock, a change cannot slip in between the check and the wait. A wake-up may have
  // another cause, hence the loop.
  for (;;) {
    const pa_context_state_t state = pa_context_get_state(context_.get());
    if (state == PA_CONTEXT_READY) return {};
    if (!PA_CONTEXT_IS_GOOD(state)) return std::unexpected(pulseError("pulse connect failed", context_.get()));
    pa_threaded_mainloop_wait(loop_.get());
  }
}

std::expected<std::string, CaptureError> PulseMonitorStream::defaultSink() {
  PulseLock lock(loop_.get());
  PulseOperation operation(pa_context_get_server_info(context_.get(), &PulseMonitorStream::onServerInfo, this));
  if (!operation) return std::unexpected(pulseError("pulse server info failed", context_.get()));
  // Both conditions are needed: if the connection fails the operation is cancelled without
  // onServerInfo() running, and infoDone_ alone would then wait forever.
  while (!infoDone_ && pa_operation_get_state(operation.get()) == PA_OPERATION_RUNNING) {
    pa_threaded_mainloop_wait(loop_.get());
  }
  // A failed query ends here as well, since it leaves the name empty.
  if (defaultSink_.empty()) return std::unexpected(CaptureError::noDisplay());
  return defaultSink_;
}

std::expected<void, CaptureError> PulseMonitorStream::record(const std::string& source) {
  PulseLock lock(loop_.get());
  const pa_sample_spec spec{PA_SAMPLE_FLOAT32LE, kRate, kChannels};
  stream_.reset(pa_stream_new(context_.get(), "system audio", &spec, nullptr));
  if (!stream_) return std::unexpected(pulseError("pulse stream failed", context_.get()));
  pa_stream_set_state_callback(stream_.get(), &PulseMonitorStream::onStreamState, this);
  pa_stream_set_read_callback(stream_.get(), &PulseMonitorStream::onRead, this);
  pa_buffer_attr attributes{};
  // The value -1 leaves the maximum buffer length to the server.
  attributes.maxlength = static_cast<uint32_t>(-1);
  // 480 frames at 48,000 Hz are 10,000 µs, and at 8 bytes a frame (two floats) that makes 3,840
  // bytes.
  attributes.fragsize = static_cast<uint32_t>(pa_usec_to_bytes(kFragmentFrames * 1'000'000ULL / kRate, &spec));
  const auto flags = static_cast<pa_stream_flags_t>(PA_STREAM_ADJUST_LATENCY | PA_STREAM_INTERPOLATE_TIMING |
                                                    PA_STREAM_AUTO_TIMING_UPDATE);
  if (pa_stream_connect_record(stream_.get(), source.c_str(), &attributes, flags) < 0) {
    return std::unexpected(pulseError("pulse record failed", context_.get()));
  }
  for (;;) {
    const pa_stream_state_t state = pa_stream_get_state(stream_.get());
    if (state == PA_STREAM_READY) return {};
    if (!PA_STREAM_IS_GOOD(state)) return std::unexpected(pulseError("pulse record failed", context_.get()));
    pa_threaded_mainloop_wait(loop_.get());
  }
}

PulseMonitorStream::~PulseMonitorStream() { stop(); }

// Callbacks are cleared first, so that disconnecting does not call back into this object and
// report a deliberate stop as a failure.
void PulseMonitorStream::disconnect() {
  if (stream_) {
    pa_stream_set_read_callback(stream_.get(), nullptr, nullptr);
    pa_stream_set_state_callback(stream_.get(), nullptr, nullptr);
    pa_stream_disconnect(stream_.get());
  }
  if (context_) {
    pa_context_set_state_callback(context_.get(), nullptr, nullptr);
    pa_context_disconnect(context_.get());
  }
}

void PulseMonitorStream::stop() {
  // A second call does nothing, which lets the destructor follow an explicit stop(). loop_ is null
  // only if the main loop could not be created, and then there is nothing to undo.
  if (stopped_ || !loop_) return;
  stopped_ = true;
  // Unlike stopped_, this flag is atomic because the callbacks read it on the loop's thread.
  stopping_ = true;
  if (pa_threaded_mainloop_in_thread(loop_.get())) {
    // Called from one of our own callbacks, which run with the loop's lock
    // held; the loop cannot be stopped from its own thread, so a helper
    // stops and frees it once the callback has returned.
    disconnect();
    struct Parts {
      PulseMainloop loop;
      PulseContext context;
      PulseStream stream;
    };
    // Shared: the spawn function's work must be copyable.
    auto parts = std::make_shared<Parts>(Parts{std::move(loop_), std::move(context_), std::move(stream_)});
    // Stopping waits for the loop's thread to end, so no callback is running when the objects go.
    // The stream and context are released before the loop they run on. The lambda holds only the
    // parts, not this object, which may be destroyed before the helper runs.
    spawn_([parts] {
      pa_threaded_mainloop_stop(parts->loop.get());
      parts->stream.reset();
      parts->context.reset();
      parts->loop.reset();
    });
    return;
  }
  {
    PulseLock lock(loop_.get());
    disconnect();
  }
  // The lock has to be released by now: this call waits for the loop's thread, which needs the
  // lock to finish. loop_ itself is freed with the other members.
  pa_threaded_mainloop_stop(loop_.get());
  stream_.reset();
  context_.reset();
}

// The signal wakes whichever open() step is waiting. Until running_ is set that step returns the
// failure itself; afterwards nobody waits, so the failure goes to onStopped instead.
void PulseMonitorStream::onContextState(pa_context* context, void* self) noexcept {
  auto* me = static_cast<PulseMonitorStream*>(self);
  pa_threaded_mainloop_signal(me->loop_.get(), 0);
  const pa_context_state_t state = pa_context_get_state(context);
  if ((state == PA_CONTEXT_FAILED || state == PA_CONTEXT_TERMINATED) && me->running_ && !me->stopping_ &&
      me->output_.onStopped) {
    me->output_.onStopped(CaptureError::system("audio server connection lost"));
  }
}

void PulseMonitorStream::onStreamState(pa_stream* stream, void* self) noexcept {
  auto* me = static_cast<PulseMonitorStream*>(self);
  pa_threaded_mainloop_signal(me->loop_.get(), 0);
  const pa_stream_state_t state = pa_stream_get_state(stream);
  if ((state == PA_STREAM_FAILED || state == PA_STREAM_TERMINATED) && me->running_ && !me->stopping_ &&
      me->output_.onStopped) {
    me->output_.onStopped(CaptureError::system("audio stream ended"));
  }
}

void PulseMonitorStream::onServerInfo(pa_context*, const pa_server_info* info, void* self) noexcept {
  auto* me = static_cast<PulseMonitorStream*>(self);
  // The info belongs to the library and lasts only for this callback, so the name is copied. A
  // null info means that the query failed.
  if (info && info->default_sink_name) me->defaultSink_ = info->default_sink_name;
  me->infoDone_ = true;
  pa_threaded_mainloop_signal(me->loop_.get(), 0);
}

uint64_t PulseMonitorStream::smoothedStamp(uint64_t measured) {
  // The server hands samples over in bursts, so "now minus what waits" jitters
  // by several ms and can step back. Stamps run on the sample clock instead,
  // pulled an eighth of the way towards each measurement, never backwards; a
  // measurement far off (a gap, a stall) starts over from it.
  constexpr int64_t kRestartMicros = 50'000;
  uint64_t stamp = measured;
  if (lastStamp_) {
    const uint64_t predicted = *lastStamp_ + lastFramesMicros_;
    const int64_t error = static_cast<int64_t>(measured) - static_cast<int64_t>(predicted);
    if (error > -kRestartMicros && error < kRestartMicros) {
      // With the last stamp at 1,000,000 and 10,000 µs long, 1,010,000 is predicted. A measurement
      // of 1,014,000 is 4,000 off, so the stamp becomes 1,010,500.
      stamp = static_cast<uint64_t>(static_cast<int64_t>(predicted) + error / 8);
    }
    // This holds after a restart too: a measurement of 900,000 following a stamp of 1,000,000
    // gives 1,000,001.
    stamp = std::max(stamp, *lastStamp_ + 1);
  }
  lastStamp_ = stamp;
  return stamp;
}

void PulseMonitorStream::onRead(pa_stream* stream, size_t, void* self) noexcept {
  auto* me = static_cast<PulseMonitorStream*>(self);
  const void* data = nullptr;
  size_t bytes = 0;
  // Drains all that is waiting, one peeked piece at a time. The size is read afresh on each round
  // because the age of the next piece depends on it; (size_t)-1 is the library's error value.
  for (size_t readable = pa_stream_readable_size(stream); readable > 0 && readable != static_cast<size_t>(-1);
       readable = pa_stream_readable_size(stream)) {
    if (pa_stream_peek(stream, &data, &bytes) < 0) return;
    if (bytes == 0) return;  // nothing buffered after all
    const uint64_t now = base::uptimeMicros();
    if (data && me->output_.onBuffer && !me->stopping_) {
      AudioSampleBuffer buffer;
      buffer.format = AudioBufferFormat{true, 32, kRate, kChannels, false};
      // Eight bytes make one stereo frame, so 3,840 bytes are 480 frames.
      buffer.frames = static_cast<int>(bytes / (sizeof(float) * kChannels));
      buffer.data = {data, nullptr};
      // The first frame of this buffer is as old as everything still waiting
      // for us, this buffer included. The source's own latency is left out:
      // monitors of null and other virtual sinks report their configured
      // latency (hundreds of ms), not how old the samples are.
      const pa_sample_spec spec{PA_SAMPLE_FLOAT32LE, kRate, kChannels};
      const uint64_t waiting = pa_bytes_to_usec(readable, &spec);
      // With 7,680 bytes waiting, the first frame is 20,000 µs old: at 5,000,000 it was captured
      // at 4,980,000. The check keeps the unsigned subtraction from wrapping; if it fails, the
      // buffer's time stays at its default.
      if (waiting <= now) buffer.presentationMicros = me->smoothedStamp(now - waiting);
      // Set only after stamping, because smoothedStamp() needs the length of the previous buffer,
      // not of this one.
      me->lastFramesMicros_ = static_cast<uint64_t>(buffer.frames) * 1'000'000 / kRate;
      // The samples stay in the library's memory and are valid only until the drop below, so the
      // handler must use or copy them before it returns.
      me->output_.onBuffer(buffer);
    }
    // A hole (data == nullptr) is dropped too.
    pa_stream_drop(stream);
  }
}

}  // namespace halvern::capture::platform
