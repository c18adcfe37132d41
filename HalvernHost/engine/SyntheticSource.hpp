#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "HalvernHost/engine/FrameSource.hpp"
#include "HalvernHost/engine/FrameSourceKind.hpp"
#include "HalvernHost/engine/TimerService.hpp"
#include "capture/FrameHandoff.hpp"
#include "capture/PixelBuffer.hpp"

namespace halvern::halvern_host::engine {

// Draws the test picture into a BGRA buffer for frame `frame`.
using TestPicturePainter = std::function<void(capture::PixelBuffer& buffer, int frame)>;

// A FrameSource that draws the test picture on a timer instead of capturing
// the screen: a new picture per tick (synthetic), one picture only
// (stillSynthetic), or one picture, then nothing for a still period, then a
// picture per tick with a noisy middle ninth that defeats prediction
// (stillThenMoving). Active it ticks at the frame rate from start(); in
// standby once a second, first after a second. It never stops by itself.
//
// Thread-safe; ticks run on the timer service. The frame callback runs with
// no lock of the source held and may call back in.
class SyntheticSource final : public FrameSource {
 public:
  // `kind` must not be screen (it is treated as synthetic). `timers` must
  // outlive the source. An empty frame callback builds it in standby.
  SyntheticSource(capture::ScreenCapturer::Config config, const FrameSourceKind& kind, FrameCallback onFrame,
                  TimerService& timers, TestPicturePainter painter);
  ~SyntheticSource() override;

  [[nodiscard]] std::expected<void, capture::CaptureError> start() override;
  void stop() override;
  [[nodiscard]] std::optional<capture::CapturedFrame> latestFrame() const override { return handoff_->latest(); }
  void activate(FrameCallback onFrame, StopCallback onStop) override;
  void standBy(StopCallback onStop) override;

  [[nodiscard]] int64_t framesDrawn() const { return framesDrawn_.load(std::memory_order_acquire); }
  [[nodiscard]] bool running() const;

  // The still period of a kind in µs: absent but for stillThenMoving,
  // whose negative or non-numeric seconds count as 0 and whose huge ones
  // saturate.
  [[nodiscard]] static std::optional<uint64_t> stillMicros(const FrameSourceKind& kind);

 private:
  void schedule();  // with mutex_ held
  void tick();

  const capture::ScreenCapturer::Config config_;
  const bool still_;
  const std::optional<uint64_t> stillMicros_;
  TimerService* const timers_;
  const TestPicturePainter painter_;
  const std::shared_ptr<capture::FrameHandoff> handoff_;
  std::atomic<int64_t> framesDrawn_{0};

  mutable std::mutex mutex_;  // guards the fields below
  std::optional<uint64_t> firstMicros_;
  std::unique_ptr<TimerHandle> timer_;
  std::vector<std::shared_ptr<capture::PixelBuffer>> pool_;
  int64_t index_ = 0;
  // Expires with the source, so a tick racing the destructor does nothing.
  std::shared_ptr<SyntheticSource*> self_ = std::make_shared<SyntheticSource*>(this);
};

}  // namespace halvern::halvern_host::engine
