/*
 * Decides, from the times the owner notes and the current silence, whether to start another dial
 * or leave the old link. A true answer to either question also updates the state, so the caller
 * should ask only when ready to act on it.
 */
#include "media-transport/FastResumePlan.hpp"

namespace halvern::media_transport {

FastResumePlan::FastResumePlan() : FastResumePlan(Config{}) {}

FastResumePlan::FastResumePlan(Config config) : config_(config) {}

void FastResumePlan::noteResumed(double now) {
  resumedAt_ = now;
  lastDial_.reset();
  pathChangedAt_.reset();
  quickDials_ = 0;
}

void FastResumePlan::noteHeard() {
  lastDial_.reset();
  quickDials_ = 0;
}

bool FastResumePlan::shouldLeaveOldLink(double now) {
  if (!pathChangedAt_ || now - *pathChangedAt_ > config_.pathChangeWindow) return false;
  // The change's own time identifies it, so a later change with a new time allows leaving again.
  if (leftForChange_ && *leftForChange_ == *pathChangedAt_) return false;
  leftForChange_ = pathChangedAt_;
  quickDials_ = config_.dialsAfterLeaving;
  return true;
}

bool FastResumePlan::shouldDial(double now, double silence, int64_t inFlight) {
  // The negated test also refuses a NaN silence.
  if (!(silence < giveUpSilence)) return false;
  if (resumedAt_ && now - *resumedAt_ < config_.settle) return false;
  if (inFlight >= config_.maxInFlight) return false;
  const bool recentChange = pathChangedAt_ && now - *pathChangedAt_ <= config_.pathChangeWindow;
  if (silence < (recentChange ? config_.silenceAfterPathChange : config_.silence)) return false;
  double spacing = config_.interval;
  // Quick spacing wins over the slower ones, but the settle, in-flight and silence limits above
  // still apply.
  if (quickDials_ > 0) {
    spacing = config_.intervalAfterLeaving;
  } else if (silence >= config_.slowestAfter) {
    spacing = config_.slowestInterval;
  } else if (silence >= config_.slowAfter) {
    spacing = config_.slowInterval;
  }
  if (lastDial_ && now - *lastDial_ < spacing) return false;
  lastDial_ = now;
  if (quickDials_ > 0) --quickDials_;
  return true;
}

}  // namespace halvern::media_transport
