/*
 * Paints numbered test pictures on a repeating timer and passes them to a FrameHandoff. start()
 * fills a small buffer pool and sets the timer; activate() and standBy() swap the callbacks and
 * replace a running timer so that its rate fits the new state. mutex_ covers the timer, pool and
 * picture counter, while cancelling timers and handing out frames happen outside it.
 */
#include "HalvernHost/engine/SyntheticSource.hpp"

#include <cstring>

#include "HalvernHost/engine/PictureSize.hpp"
#include "capture/TestPattern.hpp"

namespace halvern::halvern_host::engine {

namespace {

constexpr uint64_t kMicrosPerSecond = 1'000'000;

// Covers the middle third of rows and columns, two four-byte pixels per step: at 1920x1080 that is
// 320 steps from column 640 in rows 360 to 719. Buffers under 6 pixels wide stay as painted.
void drawNoise(capture::PixelBuffer& buffer, int64_t index) {
  auto plane = buffer.plane(0);
  const int w = plane.width;
  const int h = plane.height;
  const int words = w / 6;
  if (words == 0) {
    return;
  }
  // Setting the lowest bit keeps the seed from being zero, a state xorshift could not leave. The
  // seed follows the picture number, so a given picture gets the same noise in every run.
  uint64_t x = (static_cast<uint64_t>(index) * 0x9E3779B97F4A7C15ULL) | 1U;
  for (int r = h / 3; r < 2 * h / 3; ++r) {
    uint8_t* row = plane.data + static_cast<size_t>(r) * plane.stride + static_cast<size_t>(w / 3) * 4;
    for (int i = 0; i < words; ++i) {
      x ^= x << 13;
      x ^= x >> 7;
      x ^= x << 17;
      const uint64_t value = x | 0xFF000000FF000000ULL;
      std::memcpy(row + static_cast<size_t>(i) * 8, &value, sizeof value);
    }
  }
}

}  // namespace

std::optional<uint64_t> SyntheticSource::stillMicros(const FrameSourceKind& kind) {
  const auto* moving = std::get_if<FrameSourceKind::StillThenMoving>(&kind.value);
  if (moving == nullptr) {
    return std::nullopt;
  }
  return static_cast<uint64_t>(clampedInteger(moving->seconds * kMicrosPerSecond, 0, INT64_MAX));
}

SyntheticSource::SyntheticSource(capture::ScreenCapturer::Config config, const FrameSourceKind& kind,
                                 FrameCallback onFrame, TimerService& timers, TestPicturePainter painter)
    : config_(config),
      still_(std::holds_alternative<FrameSourceKind::StillSynthetic>(kind.value)),
      stillMicros_(stillMicros(kind)),
      timers_(&timers),
      painter_(std::move(painter)),
      handoff_(std::make_shared<capture::FrameHandoff>(std::move(onFrame),
                                                       [](const std::optional<capture::CaptureError>&) {})) {}

SyntheticSource::~SyntheticSource() {
  std::unique_ptr<TimerHandle> timer;
  {
    std::lock_guard lock(mutex_);
    timer = std::move(timer_);
  }
  timer.reset();
  self_.reset();
}

bool SyntheticSource::running() const {
  std::lock_guard lock(mutex_);
  return timer_ != nullptr;
}

// Restarting replaces pool and timer but keeps index_, so a still source that has drawn its
// picture draws no other.
std::expected<void, capture::CaptureError> SyntheticSource::start() {
  std::vector<std::shared_ptr<capture::PixelBuffer>> pool;
  for (int i = 0; i < 4; ++i) {
    if (auto buffer = capture::TestPattern::makeBuffer(config_.width, config_.height)) {
      pool.push_back(std::make_shared<capture::PixelBuffer>(std::move(*buffer)));
    }
  }
  // Declared before the lock and so destroyed after it: the old timer is cancelled with mutex_
  // released, as in stop().
  std::unique_ptr<TimerHandle> old;
  std::lock_guard lock(mutex_);
  pool_ = std::move(pool);
  old = std::move(timer_);
  schedule();
  return {};
}

void SyntheticSource::stop() {
  std::unique_ptr<TimerHandle> timer;
  {
    std::lock_guard lock(mutex_);
    timer = std::move(timer_);
  }
  // Cancelled outside the lock: a tick under way may be waiting for it.
  timer.reset();
}

void SyntheticSource::activate(FrameCallback onFrame, StopCallback onStop) {
  // schedule() reads isActive() to choose the rate, so the callbacks have to be in place first.
  // Without a running timer only the callbacks change.
  handoff_->set(std::move(onFrame), std::move(onStop));
  std::unique_ptr<TimerHandle> old;
  std::lock_guard lock(mutex_);
  if (timer_) {
    old = std::move(timer_);
    schedule();
  }
}

void SyntheticSource::standBy(StopCallback onStop) { activate(nullptr, std::move(onStop)); }

void SyntheticSource::schedule() {
  const bool active = handoff_->isActive();
  const uint64_t rate = active ? static_cast<uint64_t>(std::max(config_.frameRate, 1)) : 1;
  // At 60 frames per second this is 16,666 µs.
  const uint64_t interval = kMicrosPerSecond / rate;
  const uint64_t now = timers_->nowMicros();
  const uint64_t first = active ? now : now + kMicrosPerSecond;
  std::weak_ptr<SyntheticSource*> weak = self_;
  timer_ = timers_->repeat(first, interval, [weak] {
    if (auto self = weak.lock()) {
      (*self)->tick();
    }
  });
}

void SyntheticSource::tick() {
  std::shared_ptr<capture::PixelBuffer> buffer;
  uint64_t now = 0;
  {
    std::lock_guard lock(mutex_);
    if (pool_.empty() || (still_ && index_ != 0)) {
      return;
    }
    now = timers_->nowMicros();
    if (!firstMicros_) {
      firstMicros_ = now;
    }
    // The first picture passes because index_ is 0. Skipped ticks leave index_ alone, so the
    // numbering continues with 1 after the still period.
    if (stillMicros_ && index_ > 0 && now - *firstMicros_ < *stillMicros_) {
      return;
    }
    auto& slot = pool_[static_cast<size_t>(index_) % pool_.size()];
    // A picture still held downstream is never drawn over: it gets a new buffer.
    if (slot.use_count() > 1) {
      slot = std::make_shared<capture::PixelBuffer>(*slot);
    }
    buffer = slot;
    if (painter_) {
      painter_(*buffer, static_cast<int>(index_ % INT32_MAX));
    }
    if (stillMicros_ && index_ > 0) {
      drawNoise(*buffer, index_);
    }
    ++index_;
    framesDrawn_.fetch_add(1, std::memory_order_acq_rel);
  }
  // mutex_ is not recursive: a callback that calls stop() from here would deadlock if it were
  // still held.
  handoff_->hand(capture::CapturedFrame{buffer, now});
}

}  // namespace halvern::halvern_host::engine
