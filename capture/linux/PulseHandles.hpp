#pragma once

#include <pulse/pulseaudio.h>

#include <memory>

namespace halvern::capture::platform {

// RAII for PulseAudio objects. Unref only: disconnecting is the owner's
// job, done under the main loop's lock before the loop stops.
struct PulseMainloopDeleter {
  void operator()(pa_threaded_mainloop* loop) const noexcept { pa_threaded_mainloop_free(loop); }
};
struct PulseContextDeleter {
  void operator()(pa_context* context) const noexcept { pa_context_unref(context); }
};
struct PulseStreamDeleter {
  void operator()(pa_stream* stream) const noexcept { pa_stream_unref(stream); }
};
struct PulseOperationDeleter {
  void operator()(pa_operation* operation) const noexcept { pa_operation_unref(operation); }
};

using PulseMainloop = std::unique_ptr<pa_threaded_mainloop, PulseMainloopDeleter>;
using PulseContext = std::unique_ptr<pa_context, PulseContextDeleter>;
using PulseStream = std::unique_ptr<pa_stream, PulseStreamDeleter>;
using PulseOperation = std::unique_ptr<pa_operation, PulseOperationDeleter>;

// Holds a threaded main loop's lock for a scope (not from its own thread).
class PulseLock {
 public:
  explicit PulseLock(pa_threaded_mainloop* loop) : loop_(loop) { pa_threaded_mainloop_lock(loop_); }
  ~PulseLock() { pa_threaded_mainloop_unlock(loop_); }
  PulseLock(const PulseLock&) = delete;
  PulseLock& operator=(const PulseLock&) = delete;

 private:
  pa_threaded_mainloop* loop_;
};

}  // namespace halvern::capture::platform
