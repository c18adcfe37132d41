// How a session ends (detach, the Mac's end, the time limit and the common
// tear-down) and what the running session shows of itself.
#include "HalvernHost/engine/HostEngine.hpp"

#include "HalvernHost/engine/detail/Active.hpp"

namespace halvern::halvern_host::engine {

using detail::Active;
using viewer_protocol::ControlMessage;
using viewer_protocol::SessionEndReason;

namespace {
std::string shortID(const std::string& id) { return id.substr(0, 8); }
}  // namespace

// Matches by the link's address, so a late close from a viewer that has already been replaced
// finds another id and leaves the newer session running. The exchange under stateMutex_ also means
// that a second detach for the same viewer finds nothing to end.
void HostEngine::detach(const ViewerLink& viewer) {
  ActivePtr session;
  {
    std::lock_guard lock(stateMutex_);
    if (!state_ || state_->id() != &viewer) {
      return;
    }
    session = std::exchange(state_, nullptr);
  }
  // Runs after the lock is released, because end calls current() and outside hooks, which may need
  // the engine's state themselves.
  end(session, "the viewer left or its connection closed");
}

void HostEngine::disconnectViewer(SessionEndReason reason) {
  if (auto session = take()) {
    endByMac(session, reason);
  }
}

// Sends the reason before closing, since nothing can follow on a closed link. The callers here
// pass a session they have already taken out of the engine's state, which end relies on.
void HostEngine::endByMac(const ActivePtr& session, SessionEndReason reason) {
  session->viewer->send(ControlMessage::sessionEnd{reason});
  session->viewer->close(reason);
  end(session, fmt::format("the Mac ended it ({})", viewer_protocol::toString(reason)));
}

void HostEngine::endForTimeLimit(const ActivePtr& session) {
  // The tick posts this task again on each pass that finds the limit exceeded, so several can be
  // queued for one session. The exchange lets only the first go on.
  if (session->timeLimitEnding.exchange(true)) {
    return;
  }
  // Comes back empty when another path, such as detach, has already claimed the session. That path
  // then does the tear-down.
  auto mine = takeIf(session);
  if (!mine) {
    return;
  }
  log_.notice("session {}: time limit reached", shortID(mine->sessionID));
  endByMac(mine, mine->timeLimitReason);
}

// Common tear-down, called with a session that is no longer current. A pending capture restart is
// cancelled first, so that it cannot build a new pipeline while this one is taken apart, and
// capture stops before the encoders go back to their pool.
void HostEngine::end(const ActivePtr& session, const std::string& reason) {
  if (environment_.hooks.cancelCaptureRestart) {
    environment_.hooks.cancelCaptureRestart();
  }
  std::shared_ptr<FrameSource> capturer;
  std::shared_ptr<capture::VideoEncoder> encoder;
  {
    // Only the pointers are copied under the lock. The frame path takes pipelineMutex too, so a
    // stop() that waits for a frame in progress could deadlock if it were called with the mutex
    // held.
    std::lock_guard lock(session->pipelineMutex);
    capturer = session->pipeline.capturer;
    encoder = session->pipeline.encoder;
  }
  if (capturer) {
    capturer->stop();
  }
  if (environment_.hooks.stopSound) {
    environment_.hooks.stopSound();
  }
  session->drainTimer.reset();
  std::shared_ptr<capture::VideoEncoder> standby;
  {
    // The move empties the session's slot, so the standby encoder is handed back once at most.
    std::lock_guard lock(session->standbyMutex);
    standby = std::move(session->standby);
  }
  if (standby) {
    environment_.encoders->giveBack(std::move(standby));
  }
  environment_.encoders->giveBack(std::move(encoder));
  if (environment_.hooks.releaseHeldInput) {
    environment_.hooks.releaseHeldInput();
  }
  const auto stats = session->sender->statistics();
  const auto endLine = [&] {
    log_.notice("session {} ended: {}; sent {} frames, skipped {}", shortID(session->sessionID), reason,
                stats.framesSent, stats.framesSkipped);
  };
  // A session found here is a successor that is already running. The timers, warm displays,
  // clipboard poll and capture state belong to the engine and now serve that session, so the
  // tear-down stops short of them and reports no viewer change.
  if (current()) {
    endLine();
    return;
  }
  if (environment_.hooks.stopWarmDisplays) {
    environment_.hooks.stopWarmDisplays();
  }
  stopTimers();
  setClipboardTimer(false);
  {
    // Uses notStarted rather than failed, because the tracker would report a failure as stalled
    // while the display is awake.
    std::lock_guard lock(trackerMutex_);
    tracker_.apply(MacStateTracker::Capture{MacStateTracker::CaptureOutcome::notStarted});
  }
  // A session that was never admitted leaves without a notice, in line with currentViewer, which
  // does not show it either.
  if (session->admitted.load(std::memory_order_acquire) && onViewerChange) {
    onViewerChange(std::nullopt);
  }
  endLine();
}

// Takes each mutex by itself and releases it before the next, so no lock order arises here. The
// price is that the groups of values may stem from slightly different moments. Without a session
// the default result is returned, with viewing left as it was initialised.
HostEngine::SessionSnapshot HostEngine::snapshot() const {
  SessionSnapshot result;
  auto session = current();
  if (!session) {
    return result;
  }
  result.viewing = true;
  result.sessionID = session->sessionID;
  {
    std::lock_guard lock(session->pipelineMutex);
    result.width = session->pipeline.width;
    result.height = session->pipeline.height;
    result.generation = session->pipeline.generation;
    result.displayEpoch = session->pipeline.epoch;
  }
  const auto stats = session->sender->statistics();
  result.framesSent = stats.framesSent;
  result.framesSkipped = stats.framesSkipped;
  result.keyframes = session->keyframes.load();
  result.recoveryFrames = session->recoveryFrames.load();
  result.framesDeferred = session->framesDeferred.load();
  {
    std::lock_guard lock(session->packerMutex);
    result.packerGrowths = session->packer.growths;
  }
  {
    std::lock_guard lock(session->rateMutex);
    result.targetBitrate = session->controller.targetBitrate();
  }
  {
    std::lock_guard lock(session->gateMutex);
    result.acknowledged = session->gate.acknowledged;
  }
  return result;
}

std::optional<HostEngine::ActiveViewer> HostEngine::currentViewer() const {
  auto session = current();
  if (!session || !session->admitted.load(std::memory_order_acquire)) {
    return std::nullopt;
  }
  return ActiveViewer{session->isBrowser, session->sinceMicros, session->role, session->origin, session->device};
}

viewer_protocol::MacState HostEngine::macState() const {
  std::lock_guard lock(trackerMutex_);
  return tracker_.state();
}

std::optional<HostEngine::SessionShape> HostEngine::lastShape() const {
  std::lock_guard lock(shapeMutex_);
  return lastShape_;
}

}  // namespace halvern::halvern_host::engine
