// The session timers: the 100 ms tick, the 8 ms cursor timer and the 25 ms
// refine timer.
#include <algorithm>
#include <cmath>
#include <utility>

#include "HalvernHost/engine/HostEngine.hpp"
#include "HalvernHost/engine/detail/Active.hpp"
#include "viewer-protocol/Datagram.hpp"

namespace halvern::halvern_host::engine {

using detail::Active;

namespace {
constexpr uint64_t kTickMicros = 100'000;
constexpr uint64_t kCursorMicros = 8'000;
constexpr uint64_t kRefineMicros = 25'000;
constexpr uint64_t kClipboardMicros = 250'000;
// In nanoseconds, unlike the periods above. A sign of life 2 s old or older no longer counts as
// alive in sessionTick.
constexpr uint64_t kAliveNoteNanos = 2'000'000'000;

// The age of a stored uptime; a time not before now is age 0.
uint64_t ageNanos(uint64_t stored, uint64_t now) { return stored < now ? now - stored : 0; }
}  // namespace

// Starts the three session timers as a group, with tickTimer_ standing for all of them, so a call
// while they run changes nothing. Their callbacks hold the engine weakly, and one that fires after
// the engine is gone does nothing.
void HostEngine::startTimers() {
  std::lock_guard lock(timerMutex_);
  if (tickTimer_) {
    return;
  }
  TimerService& timers = *environment_.timers;
  const uint64_t now = timers.nowMicros();
  std::weak_ptr<HostEngine*> weak = self_;
  const auto run = [weak](void (HostEngine::*handler)()) {
    return [weak, handler] {
      if (auto engine = weak.lock()) {
        ((*engine)->*handler)();
      }
    };
  };
  tickTimer_ = timers.repeat(now + kTickMicros, kTickMicros, run(&HostEngine::sessionTick));
  // The first cursor pass is due at once, while the other two timers wait one full period.
  cursorTimer_ = timers.repeat(now, kCursorMicros, run(&HostEngine::cursorTick));
  refineTimer_ = timers.repeat(now + kRefineMicros, kRefineMicros, run(&HostEngine::refineTick));
}

// Moving the handles out leaves the members null under the lock, so timersRunning reports false at
// once and startTimers can run again for the next session.
void HostEngine::stopTimers() {
  std::unique_ptr<TimerHandle> tick;
  std::unique_ptr<TimerHandle> cursor;
  std::unique_ptr<TimerHandle> refine;
  {
    std::lock_guard lock(timerMutex_);
    tick = std::move(tickTimer_);
    cursor = std::move(cursorTimer_);
    refine = std::move(refineTimer_);
  }
  // Cancelled outside the lock: cancelling may wait for the service.
}

// Enabling while a timer already runs replaces it and starts a new 250 ms period. Disabling stores
// null. The new timer is created before the lock is taken, so the mutex covers only the swap.
void HostEngine::setClipboardTimer(bool enabled) {
  std::unique_ptr<TimerHandle> replaced;
  std::unique_ptr<TimerHandle> timer;
  if (enabled) {
    std::weak_ptr<HostEngine*> weak = self_;
    TimerService& timers = *environment_.timers;
    timer = timers.repeat(timers.nowMicros() + kClipboardMicros, kClipboardMicros, [weak] {
      if (auto engine = weak.lock(); engine && (*engine)->environment_.hooks.pollClipboard) {
        (*engine)->environment_.hooks.pollClipboard();
      }
    });
  }
  {
    std::lock_guard lock(clipboardTimerMutex_);
    replaced = std::exchange(clipboardTimer_, std::move(timer));
  }
  // The replaced timer is cancelled outside the lock.
}

bool HostEngine::clipboardTimerRunning() const {
  std::lock_guard lock(clipboardTimerMutex_);
  return clipboardTimer_ != nullptr;
}

bool HostEngine::timersRunning() const {
  std::lock_guard lock(timerMutex_);
  return tickTimer_ != nullptr;
}

// Checks the session in a fixed order: time limit, pause, silence, and only then the rate. Each
// earlier case returns, so a paused or silent session gets no rate tick.
void HostEngine::sessionTick() {
  auto session = current();
  if (!session) {
    return;
  }
  // The limit is compared with rawNanos, not with the uptime clock used further down, so it has to
  // be set on that same clock.
  if (environment_.rawNanos() >= session->timeLimit.load(std::memory_order_acquire)) {
    // Ended in a task of its own, so the tick never waits for an end.
    std::weak_ptr<HostEngine*> weak = self_;
    std::weak_ptr<Active> weakSession = session;
    environment_.timers->post([weak, weakSession] {
      auto engine = weak.lock();
      auto s = weakSession.lock();
      if (engine && s) {
        (*engine)->endForTimeLimit(s);
      }
    });
    return;
  }
  const uint64_t now = uptimeNanos();
  const uint64_t heard = session->lastHeardNanos.load(std::memory_order_acquire);
  // Another thread may store a newer time after `now` was read. Without the comparison the
  // unsigned difference would wrap to an enormous silence and end a live session.
  const double silence = heard < now ? static_cast<double>(now - heard) / 1e9 : 0.0;
  // The silence ends run as tasks of their own, so the tick never waits.
  const auto endForSilence = [this](bool paused) {
    std::weak_ptr<HostEngine*> weak = self_;
    environment_.timers->post([weak, paused] {
      if (auto engine = weak.lock(); engine && (*engine)->environment_.hooks.endForSilence) {
        (*engine)->environment_.hooks.endForSilence(paused);
      }
    });
  };
  // A paused viewer has a silence limit of its own. If none is configured, silence does not end
  // the session while it is paused.
  if (session->paused.load(std::memory_order_acquire)) {
    if (config_.pausedViewerSilenceLimit && *config_.pausedViewerSilenceLimit < silence) {
      endForSilence(true);
    }
    return;
  }
  if (config_.viewerSilenceLimit) {
    const double limit = *config_.viewerSilenceLimit;
    // A hold limit below the silence limit has no effect. With a limit of 5 s and a hold limit of
    // 30 s, 12 s of silence holds the session and 31 s ends it. Without a hold limit both bounds
    // are 5 s, and the session ends without being held first.
    const double endLimit = std::max(limit, config_.viewerHoldLimit.value_or(limit));
    if (silence > endLimit) {
      endForSilence(false);
      return;
    }
    if (silence > limit) {
      // The tick stops here even without a hook, so the rate is not adjusted while the viewer is
      // silent.
      if (environment_.hooks.holdSilent) {
        environment_.hooks.holdSilent(heard);
      }
      return;
    }
  }
  RateTick tick;
  tick.elapsedMillis = static_cast<double>(ageNanos(session->startNanos, now)) / 1e6;
  double lastSet = 0;
  bool pathLimited = false;
  {
    // The values are copied out first, so rateMutex is free again before repairMutex is taken.
    std::lock_guard lock(session->rateMutex);
    lastSet = session->lastSet;
    pathLimited = session->controller.pathLimited();
  }
  const auto stats = session->sender->statistics();
  {
    std::lock_guard lock(session->repairMutex);
    const auto sample = session->repair.update(stats.bytesSent, stats.repairBytesSent, stats.bytesRetransmitted,
                                               pathLimited, lastSet, tick.elapsedMillis);
    tick.repairShare = sample.share;
    tick.noNewVideo = sample.noNewVideo;
  }
  const uint64_t alive = session->lastAliveNanos.load(std::memory_order_acquire);
  const uint64_t report = session->lastReportNanos.load(std::memory_order_acquire);
  // A gap that is infinite, NaN, zero or negative becomes 0. No age is below 0, so transportAlive
  // then stays false.
  const double reportGap = std::isfinite(config_.transportAliveReportGap) && config_.transportAliveReportGap > 0
                               ? config_.transportAliveReportGap * 1e9
                               : 0.0;
  // Needs both a recent sign of life and a report that is not too old. With a gap of 3 s, a sign
  // of life 0.5 s ago and a report 1 s ago give true, while a report 4 s ago gives false.
  tick.transportAlive = alive != 0 && ageNanos(alive, now) < kAliveNoteNanos &&
                        static_cast<double>(ageNanos(report, now)) < reportGap;
  if (environment_.hooks.rateTick) {
    environment_.hooks.rateTick(tick);
  }
}

// Samples the cursor and sends it by two routes: a new shape as a control message, the position as
// a datagram on the input lane.
void HostEngine::cursorTick() {
  auto session = current();
  if (!session || session->paused.load(std::memory_order_acquire) ||
      session->suspended.load(std::memory_order_acquire) || !environment_.sampleCursor) {
    return;
  }
  int64_t fps = 0;
  {
    std::lock_guard lock(session->qualityMutex);
    fps = session->quality.ladder.rung().fps;
  }
  // Thins the 8 ms passes when the video itself is slow: 10 fps uses every third pass (24 ms), 24
  // fps every second (16 ms), and 30 fps or more each one. Skipped passes do not sample at all.
  const int64_t divisor = fps < 15 ? 3 : (fps < 30 ? 2 : 1);
  const int64_t passes = session->cursorPasses.fetch_add(1, std::memory_order_acq_rel) + 1;
  if (passes % divisor != 0) {
    return;
  }
  uint32_t display = 0;
  {
    std::lock_guard lock(session->pipelineMutex);
    display = session->pipeline.display;
  }
  auto sample = environment_.sampleCursor(display);
  if (!sample) {
    return;
  }
  if (sample->newShape) {
    // Copied out so that the send below runs without gateMutex.
    bool acknowledged = false;
    {
      std::lock_guard lock(session->gateMutex);
      acknowledged = session->gate.acknowledged;
    }
    // A shape sampled before the HelloAck is lost, not queued.
    if (acknowledged) {
      session->viewer->send(viewer_protocol::ControlMessage::cursorShape{*sample->newShape});
    }
  }
  // The result of the send is ignored. A lost position is not repeated, as a later pass samples a
  // new one.
  auto bytes = viewer_protocol::Datagram(sample->position).encoded();
  if (bytes) {
    (void)session->scheduler->lane(media_transport::MediaScheduler::Class::input)->send(std::move(*bytes));
  }
}

// Submits at most one picture per pass, taken from the source's latest frame. A picture the
// limiter calls due comes first, then a deferred one, then a refinement of what was already sent.
void HostEngine::refineTick() {
  auto session = current();
  if (!session || session->paused.load(std::memory_order_acquire) ||
      session->suspended.load(std::memory_order_acquire)) {
    return;
  }
  std::shared_ptr<FrameSource> source;
  std::shared_ptr<capture::VideoEncoder> encoder;
  uint32_t generation = 0;
  {
    std::lock_guard lock(session->pipelineMutex);
    source = session->pipeline.capturer;
    encoder = session->pipeline.encoder;
    generation = session->pipeline.generation;
  }
  if (!source || !encoder) {
    return;
  }
  // Checks the session and generation again, because either may have changed since the pass began.
  // The presentation time is the present, since the latest frame may be old or already encoded
  // once.
  const auto submit = [&](const capture::CapturedFrame& frame, bool refinement) {
    if (!isCurrent(session) || session->paused.load() || session->suspended.load()) {
      return;
    }
    {
      std::lock_guard lock(session->pipelineMutex);
      if (session->pipeline.generation != generation) {
        return;
      }
    }
    if (!advanceSubmitted(*session, frame.capturedMicros)) {
      return;
    }
    if (!refinement) {
      session->deferredPicture.store(false, std::memory_order_release);
    }
    encodeForSending(session, frame, environment_.timers->nowMicros(), refinement);
  };
  const uint64_t now = environment_.timers->nowMicros();
  bool due = false;
  {
    std::lock_guard lock(session->qualityMutex);
    due = session->quality.limiter.due(now);
  }
  // If the source has no frame yet, control falls through to the deferred and refinement steps.
  if (due) {
    if (auto latest = source->latestFrame()) {
      // Marks the picture as deferred, so a later pass still sends it even if the limiter no
      // longer reports one due.
      if (session->sender->isBacklogged()) {
        notePictureDeferred(*session);
        return;
      }
      submit(*latest, false);
      return;
    }
  }
  // Returns before the deferred flag is consumed, so the picture stays pending until the backlog
  // clears. The sender is asked only when there is something to submit.
  if ((session->deferredPicture.load(std::memory_order_acquire) || encoder->refinementDue(now)) &&
      session->sender->isBacklogged()) {
    return;
  }
  // Tests and clears the flag in one step, so a deferral noted by another thread after this point
  // sets it again and is not lost.
  bool expected = true;
  if (session->deferredPicture.compare_exchange_strong(expected, false, std::memory_order_acq_rel)) {
    if (auto latest = source->latestFrame()) {
      submit(*latest, false);
    }
    return;
  }
  // Reached only with nothing deferred, so a refinement never takes the place of a picture still
  // owed to the viewer.
  if (encoder->refinementDue(environment_.timers->nowMicros())) {
    if (auto latest = source->latestFrame()) {
      submit(*latest, true);
    }
  }
}

}  // namespace halvern::halvern_host::engine
