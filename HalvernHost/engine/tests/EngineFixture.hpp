/*
 * Builds a host engine whose clock, pictures and viewers are all under the test's control, so a
 * session runs only when the test advances time. A test usually makes the engine, attaches a
 * viewer, advances the timers and then reads the snapshot, the viewer's messages or the log. The
 * factories and callbacks handed to the engine record into members of the fixture under one mutex.
 * A last check confirms that an ended session released its timers and sources.
 */
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <vector>

#include "HalvernHost/engine/EncoderCache.hpp"
#include "HalvernHost/engine/HostEngine.hpp"
#include "HalvernHost/engine/SyntheticSource.hpp"
#include "HalvernHost/engine/TimerService.hpp"
#include "HalvernHost/engine/tests/MemoryViewer.hpp"
#include "capture/linux/CairoCanvas.hpp"
#include "capture/linux/CodecPlatform.hpp"

namespace halvern::halvern_host::engine::testing {

// An engine on virtual time with synthetic pictures, x264 and in-memory
// viewers.
class EngineFixture : public ::testing::Test {
 protected:
  // The manual clock counts microseconds, so this is one millisecond: 100 * kMillis advances it by
  // 0.1 s.
  static constexpr uint64_t kMillis = 1'000;

  HostEngine::Config config() {
    HostEngine::Config c;
    c.source = FrameSourceKind{FrameSourceKind::Synthetic{}};
    c.audioSource = AudioSourceKind::none;
    c.frameRate = 30;
    return c;
  }

  HostEngine::Environment environment() {
    HostEngine::Environment env;
    env.timers = &timers_;
    // Sending shares the one manual clock, so a single advance drives both capture and pacing.
    env.sendTimers = &timers_;
    env.encoders = &cache_;
    env.makeSource = [this](const capture::ScreenCapturer::Config& c, FrameSource::FrameCallback onFrame,
                            FrameSource::StopCallback) -> std::shared_ptr<FrameSource> {
      // The picture kind comes from `kind_`, not from the engine's configuration, and is read when
      // the source is made. A test that wants still pictures sets it before attaching.
      auto source = std::make_shared<SyntheticSource>(
          c, kind_, std::move(onFrame), timers_,
          [](capture::PixelBuffer& buffer, int frame) { capture::CairoCanvas::drawTestPattern(buffer, frame, 1.0); });
      std::lock_guard lock(mutex_);
      sources_.push_back(source);
      return source;
    };
    env.listDisplays = [] {
      return std::vector<viewer_protocol::DisplayInfo>{{1, "Test display", 640, 360, 1.0, true}};
    };
    // Deadlines are compared with this clock, so it has to follow virtual time. The start of
    // 1'000'000'000 microseconds reads as 1'000'000'000'000 nanoseconds.
    env.rawNanos = [this] { return timers_.nowMicros() * 1000; };
    env.wallMicros = [] { return uint64_t{1'800'000'000'000'000}; };
    env.logSink = log_;
    return env;
  }

  void makeEngine(HostEngine::Config c, HostEngine::Environment env) {
    engine_ = std::make_unique<HostEngine>(std::move(c), std::move(env));
    // Set before any attach, so the first admission is recorded too. An empty entry means that no
    // viewer is active.
    engine_->onViewerChange = [this](const std::optional<HostEngine::ActiveViewer>& viewer) {
      std::lock_guard lock(mutex_);
      viewerChanges_.push_back(viewer);
    };
  }
  void makeEngine() { makeEngine(config(), environment()); }

  static viewer_protocol::Hello hello(viewer_protocol::ClientKind kind = viewer_protocol::ClientKind::mac) {
    viewer_protocol::Hello h;
    h.clientKind = kind;
    h.capabilities.maxWidth = 640;
    h.capabilities.maxHeight = 360;
    // Listing only h264 fixes the codec choice, so log texts and encoder configurations are
    // predictable.
    h.capabilities.decodes = std::vector<std::string>{"h264"};
    h.capabilities.features = std::vector<std::string>{"fecReedSolomon", "timeLimit"};
    return h;
  }

  std::expected<viewer_protocol::HelloAck, HostEngine::AttachError> attach(
      const std::shared_ptr<MemoryViewer>& viewer, const std::string& id = "0123456789abcdef",
      std::optional<SessionDeadline> limit = std::nullopt,
      HostEngine::SessionRole role = HostEngine::SessionRole::owner(),
      viewer_protocol::Hello h = hello()) {
    return engine_->attach(viewer, h, role, std::nullopt, false, id, std::nullopt, limit);
  }

  [[nodiscard]] bool logged(std::string_view text) const {
    for (const auto& record : log_->records()) {
      if (record.message == text) {
        return true;
      }
    }
    return false;
  }
  // For messages that end in varying text, such as amounts sent or an error description.
  [[nodiscard]] bool loggedPrefix(std::string_view prefix) const {
    for (const auto& record : log_->records()) {
      if (record.message.starts_with(prefix)) {
        return true;
      }
    }
    return false;
  }
  [[nodiscard]] int64_t runningSources() const {
    std::lock_guard lock(mutex_);
    int64_t running = 0;
    for (const auto& source : sources_) {
      running += source->running() ? 1 : 0;
    }
    return running;
  }

  // Nothing of a session may be left: no session record, no timer, no
  // running source.
  void expectNothingLeft() {
    EXPECT_FALSE(engine_->snapshot().viewing);
    EXPECT_EQ(engine_->liveSessions(), 0);
    EXPECT_FALSE(engine_->timersRunning());
    EXPECT_EQ(timers_.liveTimers(), 0);
    EXPECT_EQ(runningSources(), 0);
  }

  ManualTimerService timers_{1'000'000'000};
  // Declared before the cache, whose initializer uses it.
  std::shared_ptr<base::CapturingLogSink> log_ = std::make_shared<base::CapturingLogSink>();
  EncoderCache cache_{capture::systemVideoEncoderPlatform(), log_};
  FrameSourceKind kind_{FrameSourceKind::Synthetic{}};
  mutable std::mutex mutex_;
  // Shared ownership keeps ended sources around, so a test can still ask whether they stopped.
  std::vector<std::shared_ptr<SyntheticSource>> sources_;
  std::vector<std::optional<HostEngine::ActiveViewer>> viewerChanges_;
  // Declared last and therefore destroyed first: the engine holds plain pointers to the timers and
  // the cache, and its callbacks write to the members above.
  std::unique_ptr<HostEngine> engine_;
};

}  // namespace halvern::halvern_host::engine::testing
