#pragma once

#include <expected>
#include <functional>
#include <memory>
#include <optional>

#include "capture/CaptureError.hpp"
#include "capture/CapturedFrame.hpp"
#include "capture/ScreenCapturer.hpp"

namespace halvern::halvern_host::engine {

// What produces a session's pictures: the screen capturer or the synthetic
// source. Every method may be called from any thread. The frame and stop
// callbacks run on the source's own thread with no lock of the source held;
// they may call back in (stop() included).
class FrameSource {
 public:
  using FrameCallback = capture::FrameHandoff::FrameCallback;
  using StopCallback = capture::FrameHandoff::StopCallback;

  virtual ~FrameSource() = default;
  [[nodiscard]] virtual std::expected<void, capture::CaptureError> start() = 0;
  virtual void stop() = 0;
  [[nodiscard]] virtual std::optional<capture::CapturedFrame> latestFrame() const = 0;
  virtual void activate(FrameCallback onFrame, StopCallback onStop) = 0;
  virtual void standBy(StopCallback onStop) = 0;
};

// Builds a session's source from the capturer settings and its callbacks;
// the source is not started.
using FrameSourceFactory = std::function<std::shared_ptr<FrameSource>(
    const capture::ScreenCapturer::Config&, FrameSource::FrameCallback, FrameSource::StopCallback)>;

// The screen capturer as a FrameSource.
class ScreenFrameSource final : public FrameSource {
 public:
  explicit ScreenFrameSource(std::unique_ptr<capture::ScreenCapturer> capturer) : capturer_(std::move(capturer)) {}
  [[nodiscard]] std::expected<void, capture::CaptureError> start() override { return capturer_->start(); }
  void stop() override { capturer_->stop(); }
  [[nodiscard]] std::optional<capture::CapturedFrame> latestFrame() const override {
    return capturer_->latestFrame();
  }
  void activate(FrameCallback onFrame, StopCallback onStop) override {
    capturer_->activate(std::move(onFrame), std::move(onStop));
  }
  void standBy(StopCallback onStop) override { capturer_->standBy(std::move(onStop)); }

 private:
  std::unique_ptr<capture::ScreenCapturer> capturer_;
};

}  // namespace halvern::halvern_host::engine
