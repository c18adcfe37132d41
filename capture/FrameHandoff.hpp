#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <optional>

#include "capture/CaptureError.hpp"
#include "capture/CapturedFrame.hpp"

namespace halvern::capture {

// Where a frame producer meets its consumer: keeps the newest frame, calls
// the consumer's frame callback, and passes a stop of the producer to the
// consumer's stop callback exactly as it happened, also to a consumer that
// attaches later. Callbacks are taken under the lock and called after it
// is released, on the caller's thread; they may call back in.
class FrameHandoff {
 public:
  using FrameCallback = std::function<void(const CapturedFrame&)>;              // thread-safe
  using StopCallback = std::function<void(const std::optional<CaptureError>&)>;  // thread-safe

  // An empty frame callback means standby.
  FrameHandoff(FrameCallback onFrame, StopCallback onStop);

  [[nodiscard]] bool isActive() const;
  [[nodiscard]] std::optional<CapturedFrame> latest() const;

  // Replaces both callbacks. After a failure, the new stop callback hears of
  // it at once.
  void set(FrameCallback onFrame, StopCallback onStop);

  // The producer's side: stores the frame (in standby and after a failure
  // too) and calls the frame callback when one is set.
  void hand(const CapturedFrame& frame);

  // The producer stopped. Every call reaches the current stop callback.
  void fail(const std::optional<CaptureError>& error);

  void clearLatest();

 private:
  mutable std::mutex mutex_;
  std::optional<CapturedFrame> latest_;
  // Shared so a callback taken under the lock outlives a concurrent set().
  std::shared_ptr<const FrameCallback> target_;
  StopCallback onStop_;
  bool failed_ = false;
  std::optional<CaptureError> failure_;
};

}  // namespace halvern::capture
