#pragma once

#include <atomic>
#include <cstdint>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

#include "base/Clock.hpp"
#include "capture/CaptureError.hpp"
#include "capture/CaptureModeSync.hpp"
#include "capture/CapturedFrame.hpp"
#include "capture/FrameHandoff.hpp"
#include "capture/PowerSaving.hpp"
#include "capture/Prefetch.hpp"
#include "capture/ScreenSystem.hpp"

namespace halvern::capture {

// Captures one display and hands each complete picture, with its arrival
// time, to a frame callback. Two modes on one running stream: active (every
// frame delivered) and standby (low rate, only the newest frame kept).
// Mode switches and the power-saving limit change the running stream in
// place through a CaptureModeSync; the stream is never restarted for them.
//
// start() and stop() may be called from any thread and overlap: a stop()
// during a start() wins (the `stops` count). The frame and stop callbacks
// run on the stream's thread outside every lock; they may call back in
// (stop() included).
class ScreenCapturer {
 public:
  struct Config {
    uint32_t displayID = 0;
    int width = 0;
    int height = 0;
    int frameRate = 60;
    bool chroma444 = false;
    std::optional<int> standbyFrameRate;  // absent: the active rate

    // frameRate when active; in standby a lower standbyFrameRate; at least 1.
    [[nodiscard]] int streamRate(bool active) const;
    [[nodiscard]] static int queueDepth(bool active) { return active ? 5 : 3; }
    bool operator==(const Config&) const = default;
  };

  // The part of the stream configuration that changes while it runs.
  struct Shape {
    int frameRate = 1;
    int queueDepth = 3;
    bool operator==(const Shape&) const = default;
  };

  using Frame = CapturedFrame;
  using FrameCallback = FrameHandoff::FrameCallback;
  using StopCallback = FrameHandoff::StopCallback;
  using DisplayPrefetch = Prefetch<std::vector<DisplayDescription>, CaptureError>;
  using ModeSync = CaptureModeSync<Shape>;

  // What a capturer works with. `clock` and `power` must outlive every
  // capturer made with them (the process-wide ones do); `spawn` starts the
  // mode-sync worker (a base::ThreadSpawner of the composition root, which
  // outlives the capturers).
  struct Environment {
    std::shared_ptr<ScreenSystem> system;
    std::shared_ptr<DisplayPrefetch> prefetch;  // shared by all capturers of a system
    const base::Clock* clock = nullptr;
    PowerSaving* power = nullptr;
    base::SpawnFunction spawn;
  };

  // Active from the start.
  ScreenCapturer(Config config, FrameCallback onFrame, StopCallback onStop, Environment environment);
  // In standby from the start.
  ScreenCapturer(Config config, StopCallback onStop, Environment environment);
  ~ScreenCapturer();
  ScreenCapturer(const ScreenCapturer&) = delete;
  ScreenCapturer& operator=(const ScreenCapturer&) = delete;

  // Builds and starts the stream. permissionMissing before anything is
  // fetched; displayNotFound when the display is not among the monitors;
  // the platform's errors unchanged.
  [[nodiscard]] std::expected<void, CaptureError> start();
  // Stops the stream if one runs; the stop callback is not called.
  void stop();

  void activate(FrameCallback onFrame, StopCallback onStop);
  void standBy(StopCallback onStop);

  [[nodiscard]] std::optional<Frame> latestFrame() const { return handoff_->latest(); }
  [[nodiscard]] bool isActive() const { return handoff_->isActive(); }
  [[nodiscard]] const Config& config() const { return config_; }

  // The shape rule: active (rate, 5); standby (rate capped by the power
  // limit, 3). The power limit never applies while active.
  [[nodiscard]] static Shape shapeFor(const Config& config, bool active, const PowerSaving* power);
  [[nodiscard]] static StreamSettings settingsFor(const Config& config, const Shape& shape);

  [[nodiscard]] static bool hasPermission(const Environment& environment);
  // Starts fetching the display list ahead of a start() (with permission only).
  static void prefetchDisplays(const Environment& environment);
  // (0, 0) when the display is unknown.
  [[nodiscard]] static std::pair<int, int> pixelSize(const Environment& environment, uint32_t displayID);
  [[nodiscard]] static std::pair<int, int> fit(const Environment& environment, uint32_t displayID, int maxWidth,
                                               int maxHeight);
  // Scales (width, height) into the bounds, never enlarging; even results.
  [[nodiscard]] static std::pair<int, int> fitSize(int width, int height, int maxWidth, int maxHeight);

  // Process-wide counters, never reset.
  [[nodiscard]] static int liveStreams();
  [[nodiscard]] static int shapeChanges();

 private:
  std::expected<std::vector<DisplayDescription>, CaptureError> displays();

  const Config config_;
  Environment environment_;
  const std::shared_ptr<FrameHandoff> handoff_;
  mutable std::mutex streamMutex_;
  std::shared_ptr<CaptureStream> stream_;  // guarded by streamMutex_
  std::atomic<uint64_t> stops_{0};
  std::shared_ptr<ModeSync> modeSync_;
  int powerObserver_ = 0;
  // Expires with the capturer, so late applications of the mode sync do nothing.
  const std::shared_ptr<int> lifetime_ = std::make_shared<int>(0);
};

}  // namespace halvern::capture
