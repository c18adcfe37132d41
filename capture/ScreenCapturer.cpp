/*
 * Captures one display and passes its frames to callbacks, in an active or a standby mode with
 * different frame rates and queue depths. start() finds the display, opens a stream whose output
 * goes to the shared FrameHandoff, and attaches the stream to ModeSync, through which later shape
 * changes reach it. activate() and standBy() swap the callbacks and then notify ModeSync. stop()
 * undoes start() and wins over a start() still in progress. Callbacks given to other objects hold
 * the handoff or weak references, not the capturer itself.
 */
#include "capture/ScreenCapturer.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

namespace halvern::capture {
namespace {

std::atomic<int> gLiveStreams{0};
std::atomic<int> gShapeChanges{0};

uint64_t nowMicros(const ScreenCapturer::Environment& environment) { return environment.clock->nowMicros(); }

}  // namespace

int ScreenCapturer::Config::streamRate(bool active) const {
  int rate = frameRate;
  // Standby can only lower the rate: with frameRate 60, a standby rate of 5 gives 5, while 120 is
  // ignored and gives 60.
  if (!active && standbyFrameRate && *standbyFrameRate < frameRate) rate = *standbyFrameRate;
  return std::max(rate, 1);
}

// The power limit applies to standby alone: a standby rate of 60 under a limit of 30 becomes 30,
// and a rate of 5 stays 5.
ScreenCapturer::Shape ScreenCapturer::shapeFor(const Config& config, bool active, const PowerSaving* power) {
  int rate = config.streamRate(active);
  if (active) return Shape{rate, 5};
  if (power) {
    if (auto limit = power->standbyFrameRateLimit()) rate = std::min(rate, std::max(*limit, 1));
  }
  return Shape{rate, 3};
}

// Only the rate and queue depth come from the shape; size and chroma stay as configured for the
// capturer's whole life.
StreamSettings ScreenCapturer::settingsFor(const Config& config, const Shape& shape) {
  return StreamSettings{config.width, config.height, shape.frameRate, shape.queueDepth, config.chroma444};
}

ScreenCapturer::ScreenCapturer(Config config, FrameCallback onFrame, StopCallback onStop, Environment environment)
    : config_(config),
      environment_(std::move(environment)),
      handoff_(std::make_shared<FrameHandoff>(std::move(onFrame), std::move(onStop))) {
  // The callbacks below capture these copies instead of `this`, so they do not depend on the
  // capturer's lifetime. `power` is a raw pointer, so the PowerSaving object must outlive them.
  const auto handoff = handoff_;
  const auto cfg = config_;
  PowerSaving* power = environment_.power;
  modeSync_ = ModeSync::create(
      shapeFor(config_, handoff_->isActive(), power),
      [handoff, cfg, power] { return shapeFor(cfg, handoff->isActive(), power); },
      [handoff](const CaptureError& error) { handoff->fail(error); }, environment_.spawn);
  if (power) {
    // PowerSaving may still call an observer just after its removal. The weak pointer makes such a
    // call harmless to a ModeSync already gone, and keeps the observer from prolonging its life.
    std::weak_ptr<ModeSync> sync = modeSync_;
    powerObserver_ = power->addObserver([sync] {
      if (auto strong = sync.lock()) strong->changed();
    });
  }
}

ScreenCapturer::ScreenCapturer(Config config, StopCallback onStop, Environment environment)
    : ScreenCapturer(config, FrameCallback{}, std::move(onStop), std::move(environment)) {}

ScreenCapturer::~ScreenCapturer() {
  if (environment_.power) environment_.power->removeObserver(powerObserver_);
  stop();  // the stream's thread must not outlive what it reports to
}

std::expected<std::vector<DisplayDescription>, CaptureError> ScreenCapturer::displays() {
  if (environment_.prefetch) {
    // take() empties the slot, so a prefetched list serves one call. get() waits if the work is
    // still running.
    if (auto pending = environment_.prefetch->take(nowMicros(environment_))) {
      auto result = pending->get();
      if (result) return result;  // a failed prefetch is dropped; fetch anew
    }
  }
  return environment_.system->listDisplays();
}

std::expected<void, CaptureError> ScreenCapturer::start() {
  // Read before the slow steps, so that a stop() during any of them shows up as a changed count
  // below.
  const uint64_t stopsAtStart = stops_.load(std::memory_order_acquire);
  if (!environment_.system->hasPermission()) return std::unexpected(CaptureError::permissionMissing());
  auto list = displays();
  if (!list) return std::unexpected(list.error());
  auto display = std::find_if(list->begin(), list->end(),
                              [&](const DisplayDescription& d) { return d.id == config_.displayID; });
  if (display == list->end()) return std::unexpected(CaptureError::displayNotFound(config_.displayID));

  const Shape shape = shapeFor(config_, handoff_->isActive(), environment_.power);
  const auto handoff = handoff_;
  const base::Clock* clock = environment_.clock;
  StreamOutput output{
      [handoff, clock](SampleStatus status, std::shared_ptr<const PixelBuffer> image) {
        if (status != SampleStatus::complete || !image) return;  // idle: the newest frame stays
        // The time stamp is taken when the sample arrives here, from the environment's clock.
        handoff->hand(Frame{std::move(image), clock->nowMicros()});
      },
      [handoff](const CaptureError& error) { handoff->fail(error); }};
  auto opened = environment_.system->openStream(*display, settingsFor(config_, shape), std::move(output));
  if (!opened) return std::unexpected(opened.error());
  std::shared_ptr<CaptureStream> stream = std::move(*opened);

  std::shared_ptr<CaptureStream> replaced;
  {
    // The lock covers only the swap; the old stream is stopped outside it.
    std::lock_guard lock(streamMutex_);
    replaced = std::exchange(stream_, stream);
  }
  // A restart swaps one live stream for another: only a first start adds one.
  if (replaced) {
    replaced->stop();
  } else {
    gLiveStreams.fetch_add(1);
  }

  // Checked after stream_ is set: an earlier stop() may have found nothing to take, and this
  // second one then takes down the new stream.
  if (stops_.load(std::memory_order_acquire) != stopsAtStart) {
    stop();  // a stop() came while we were starting: it wins
    return {};
  }
  // Once lifetime_ has expired, a late shape change is answered with success and leaves the stream
  // alone.
  const std::weak_ptr<int> alive = lifetime_;
  const Config cfg = config_;
  modeSync_->attach(shape, [alive, stream, cfg](const Shape& next) -> std::expected<void, CaptureError> {
    if (alive.expired()) return {};
    // Counts attempts, so an update that the stream refuses is included.
    gShapeChanges.fetch_add(1);
    return stream->update(settingsFor(cfg, next));
  });
  return {};
}

void ScreenCapturer::stop() {
  // Counted even when there is no stream yet, since that is how a start() in progress learns of
  // the stop.
  stops_.fetch_add(1, std::memory_order_acq_rel);
  std::shared_ptr<CaptureStream> stream;
  {
    std::lock_guard lock(streamMutex_);
    // Whoever takes the pointer does the teardown, so concurrent or repeated calls lower
    // gLiveStreams once per stream.
    stream = std::exchange(stream_, nullptr);
  }
  if (!stream) return;
  modeSync_->detach();
  gLiveStreams.fetch_sub(1);
  stream->stop();
  // Comes after the stream's stop so that a frame handed over during it is dropped too.
  handoff_->clearLatest();
}

void ScreenCapturer::activate(FrameCallback onFrame, StopCallback onStop) {
  // The callbacks go first: the shape function given to ModeSync reads handoff->isActive(), which
  // must already show the new mode.
  handoff_->set(std::move(onFrame), std::move(onStop));
  modeSync_->changed();
}

void ScreenCapturer::standBy(StopCallback onStop) {
  // An empty frame callback stands for standby, as in the constructor that takes none.
  handoff_->set(FrameCallback{}, std::move(onStop));
  modeSync_->changed();
}

bool ScreenCapturer::hasPermission(const Environment& environment) { return environment.system->hasPermission(); }

void ScreenCapturer::prefetchDisplays(const Environment& environment) {
  if (!environment.prefetch || !environment.system->hasPermission()) return;
  // The work captures only this copy, because `environment` is a reference that may be gone by the
  // time the work runs.
  auto system = environment.system;
  (void)environment.prefetch->start(nowMicros(environment), [system] { return system->listDisplays(); });
}

std::pair<int, int> ScreenCapturer::pixelSize(const Environment& environment, uint32_t displayID) {
  auto list = environment.system->listDisplays();
  // A failed listing and an unknown display both give {0, 0}, so callers must treat that as no
  // size.
  if (!list) return {0, 0};
  for (const auto& display : *list) {
    if (display.id == displayID) return {display.pixelWidth, display.pixelHeight};
  }
  return {0, 0};
}

// Scales by the tighter side, never up, and rounds down to even numbers as the 4:2:0 layouts need.
// 3840×2160 into 1920×1200 has ratios 0.5 and 0.56, so 0.5 gives 1920×1080; 1367×769 in a larger
// box becomes 1366×768.
std::pair<int, int> ScreenCapturer::fitSize(int width, int height, int maxWidth, int maxHeight) {
  const double a = static_cast<double>(maxWidth) / width;
  const double b = static_cast<double>(maxHeight) / height;
  double s = b < a ? b : a;
  // A zero size divided into a zero maximum gives NaN, which std::min would not reliably filter
  // out.
  s = std::isnan(s) ? 1.0 : std::min(s, 1.0);
  const auto even = [](double value) {
    // The clamp comes before the cast because converting a double outside int's range is
    // undefined.
    const double bounded = std::clamp(std::trunc(value), 0.0, static_cast<double>(std::numeric_limits<int>::max()));
    return static_cast<int>(bounded) & ~1;
  };
  return {even(s * width), even(s * height)};
}

std::pair<int, int> ScreenCapturer::fit(const Environment& environment, uint32_t displayID, int maxWidth,
                                        int maxHeight) {
  auto [width, height] = pixelSize(environment, displayID);
  // An unknown display arrives as 0×0; with positive maxima both ratios are infinite, the scale
  // becomes 1 and the result stays {0, 0}.
  return fitSize(width, height, maxWidth, maxHeight);
}

int ScreenCapturer::liveStreams() { return gLiveStreams.load(); }
int ScreenCapturer::shapeChanges() { return gShapeChanges.load(); }

}  // namespace halvern::capture
