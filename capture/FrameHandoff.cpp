/*
 * Joins a producer's frames and stop notices to callbacks that may be swapped while it runs.
 * Methods change or copy the shared state under one mutex, and those that call out do so from
 * local copies. A stop is sticky: nothing here clears failed_, so a later set() reports it again.
 */
#include "capture/FrameHandoff.hpp"

#include <utility>

namespace halvern::capture {
namespace {

std::shared_ptr<const FrameHandoff::FrameCallback> makeTarget(FrameHandoff::FrameCallback onFrame) {
  // Null stands for an empty function, so isActive() and hand() need to test just the pointer.
  if (!onFrame) return nullptr;
  return std::make_shared<const FrameHandoff::FrameCallback>(std::move(onFrame));
}

}  // namespace

FrameHandoff::FrameHandoff(FrameCallback onFrame, StopCallback onStop)
    : target_(makeTarget(std::move(onFrame))), onStop_(std::move(onStop)) {}

bool FrameHandoff::isActive() const {
  std::lock_guard lock(mutex_);
  return target_ != nullptr;
}

std::optional<CapturedFrame> FrameHandoff::latest() const {
  std::lock_guard lock(mutex_);
  return latest_;
}

void FrameHandoff::set(FrameCallback onFrame, StopCallback onStop) {
  std::optional<CaptureError> failure;
  StopCallback toCall;
  {
    std::lock_guard lock(mutex_);
    target_ = makeTarget(std::move(onFrame));
    onStop_ = std::move(onStop);
    // The flag is kept apart from failure_ because a stop may carry no error, and an empty
    // failure_ alone could not tell that from a running producer.
    if (!failed_) return;
    failure = failure_;
    toCall = onStop_;
  }
  if (toCall) toCall(failure);
}

void FrameHandoff::hand(const CapturedFrame& frame) {
  std::shared_ptr<const FrameCallback> target;
  {
    std::lock_guard lock(mutex_);
    latest_ = frame;
    target = target_;
  }
  if (target) (*target)(frame);
}

void FrameHandoff::fail(const std::optional<CaptureError>& error) {
  StopCallback toCall;
  {
    std::lock_guard lock(mutex_);
    failed_ = true;
    failure_ = error;
    latest_.reset();
    toCall = onStop_;
  }
  if (toCall) toCall(error);
}

void FrameHandoff::clearLatest() {
  std::lock_guard lock(mutex_);
  latest_.reset();
}

}  // namespace halvern::capture
