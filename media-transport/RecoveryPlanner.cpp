/*
 * Picks nothing, a recovery frame or a key frame from what was sent, what the viewer reports and
 * what it requests. noteSent fills a ring of reference tokens, and onFeedback searches it when a
 * frame is acknowledged; finding a token opens the recovery path. For each report onFeedback runs
 * before retryRefusedRequest, which consumes the stale and retry flags and stamps the report time.
 * Loss goes to the KeyframeGate instead while no reference is acknowledged or when recoveries
 * bring no progress.
 */
#include "media-transport/RecoveryPlanner.hpp"

#include <algorithm>

namespace halvern::media_transport {

using viewer_protocol::KeyframeReason;

namespace {
// Serial order across the wrap: before(0xFFFFFFFF, 0) holds, because the difference read as signed
// is -1.
bool before(uint32_t a, uint32_t b) { return static_cast<int32_t>(a - b) < 0; }
}  // namespace

RecoveryPlanner::RecoveryPlanner(bool enabled) : RecoveryPlanner(enabled, Config{}) {}

RecoveryPlanner::RecoveryPlanner(bool enabled, Config config) : enabled_(enabled), config_(config) {}

void RecoveryPlanner::setRoute(TransportRoute route) {
  relayed_ = route == TransportRoute::relay;
  if (relayed_) gapRefresh_.reset();
}

void RecoveryPlanner::noteSent(uint32_t frameSeq, std::optional<int64_t> token, bool keyframe, bool recovery,
                               uint64_t nowMicros) {
  if (keyframe) {
    if (resumeRequestedMicros_) {
      if (nowMicros - *resumeRequestedMicros_ <= resumeKeyframeWindowMicros) {
        // Starts out stale: reports are ignored until one reaches this frame, and loss requests
        // are refused for a limited time.
        resume_ = Resume{frameSeq, nowMicros, true};
      }
      resumeRequestedMicros_.reset();
    }
    gate_.keyframeSent(frameSeq, nowMicros);
    keyframeSeq_ = frameSeq;
    ackedSeq_.reset();
    // References from before the key frame no longer count, so loss goes to the gate until a frame
    // from here on is acknowledged with a token.
    hasAcknowledged_ = false;
    recoveriesWithoutProgress_ = 0;
    pendingRecoverySeq_.reset();
  } else if (recovery) {
    pendingRecoverySeq_ = frameSeq;
  }
  if (keyframe || recovery) {
    recoveryChosen_ = false;
    if (gapRefresh_ && !gapRefresh_->sent) gapRefresh_->sent = SentFrame{frameSeq, nowMicros};
  }
  // The slot is reused every 256 frames; the stored number lets onFeedback tell whether it still
  // holds the frame it wants.
  tokens_[frameSeq % 256] = Sent{frameSeq, token.value_or(-1), nowMicros};
}

std::optional<int64_t> RecoveryPlanner::onFeedback(const viewer_protocol::TransportFeedback& feedback) {
  lastReportStale_ = false;
  if (resume_ && resume_->stale) {
    if (before(feedback.highestFrameSeq, resume_->seq)) {
      lastReportStale_ = true;
      return std::nullopt;
    }
    resume_->stale = false;
  }
  if (gate_.noteFeedback(feedback)) retryDue_ = true;

  if (!feedback.ackFrameSeq || !enabled_ || !keyframeSeq_) return std::nullopt;
  const uint32_t a = *feedback.ackFrameSeq;
  const uint32_t floor = ackedSeq_.value_or(*keyframeSeq_ - 1);
  // Before any acknowledgement the key frame itself is the floor; written
  // without keyframeSeq - 1 so a key frame numbered 0 can be acknowledged.
  // Frame numbers wrap, so every comparison is serial.
  if (before(a, *keyframeSeq_) || (ackedSeq_ && !before(*ackedSeq_, a))) return std::nullopt;

  ackedSeq_ = a;
  if (pendingRecoverySeq_ && !before(a, *pendingRecoverySeq_)) pendingRecoverySeq_.reset();
  if (gapRefresh_ && gapRefresh_->sent && !before(a, gapRefresh_->sent->seq)) gapRefresh_.reset();

  // Finds the newest token at or below the acknowledged frame. The floor is exclusive: with key
  // frame 10 and a first acknowledgement of 12, the walk tries 12, 11 and 10, and stops at 9.
  for (uint32_t k = a, walked = 0; k != floor && walked < 256; --k, ++walked) {
    const Sent& entry = tokens_[k % 256];
    if (entry.seq != k || entry.token < 0) continue;
    if (lastReportMicros_ && *lastReportMicros_ >= entry.sentMicros) {
      const uint64_t took = *lastReportMicros_ - entry.sentMicros;
      fastestAckMicros_ = fastestAckMicros_ ? std::min(*fastestAckMicros_, took) : took;
    }
    hasAcknowledged_ = true;
    recoveriesWithoutProgress_ = 0;
    ++statistics_.acknowledgements;
    return entry.token;
  }
  return std::nullopt;
}

RecoveryPlanner::Action RecoveryPlanner::askGate(KeyframeReason reason, uint64_t now) {
  gate_.receiverAcknowledges = enabled_;
  if (!gate_.shouldForce(reason, now)) return Action::none;
  ++statistics_.keyframes;
  return Action::keyframe;
}

RecoveryPlanner::Action RecoveryPlanner::lossDecision(uint64_t now) {
  if (enabled_ && hasAcknowledged_ && recoveriesWithoutProgress_ < config_.maxRecoveriesWithoutProgress) {
    // A recovery is outstanding from its choice until its frame, or a later one, is acknowledged.
    // With the defaults, a fourth loss without progress goes to the gate.
    const bool outstanding = recoveryChosen_ || pendingRecoverySeq_.has_value();
    if (lastRecoveryMicros_ && outstanding && now - *lastRecoveryMicros_ < config_.recoveryTimeoutMicros) {
      return Action::none;
    }
    lastRecoveryMicros_ = now;
    recoveryChosen_ = true;
    ++recoveriesWithoutProgress_;
    ++statistics_.recoveries;
    return Action::recovery;
  }
  return askGate(KeyframeReason::frameLost, now);
}

RecoveryPlanner::Action RecoveryPlanner::onKeyframeRequest(KeyframeReason reason, uint64_t nowMicros) {
  if (reason != KeyframeReason::frameLost) {
    if (reason == KeyframeReason::resume) resumeRequestedMicros_ = nowMicros;
    // Closes the recovery path even if the gate refuses, so later losses also ask for a key frame
    // until a new acknowledgement.
    hasAcknowledged_ = false;
    return askGate(reason, nowMicros);
  }
  if (resume_ && resume_->stale) {
    if (nowMicros - resume_->sentMicros <= staleRequestMicros - 1) {
      // The request predates the resume key frame.
      gate_.noteRefused();
      return Action::none;
    }
    resume_->stale = false;
  }
  return lossDecision(nowMicros);
}

// Waits only for a recovery chosen but not yet sent, not for one awaiting acknowledgement, and
// leaves recoveriesWithoutProgress_ alone.
RecoveryPlanner::Action RecoveryPlanner::onSenderSkipped(uint64_t nowMicros) {
  if (enabled_ && hasAcknowledged_) {
    if (recoveryChosen_ && lastRecoveryMicros_ && nowMicros - *lastRecoveryMicros_ < config_.recoveryTimeoutMicros) {
      return Action::none;
    }
    lastRecoveryMicros_ = nowMicros;
    recoveryChosen_ = true;
    ++statistics_.recoveries;
    return Action::recovery;
  }
  return askGate(KeyframeReason::frameLost, nowMicros);
}

// Counts the attempt first: with three attempts allowed, the first two can be recoveries and the
// third asks for a key frame. Requires gapRefresh_ to be set.
RecoveryPlanner::Action RecoveryPlanner::refreshAttempt(uint64_t now) {
  ++gapRefresh_->attempts;
  if (enabled_ && hasAcknowledged_ && gapRefresh_->attempts < config_.gapRefreshAttempts) {
    lastRecoveryMicros_ = now;
    pendingRecoverySeq_.reset();
    recoveryChosen_ = true;
    ++statistics_.recoveries;
    return Action::recovery;
  }
  return askGate(KeyframeReason::resume, now);
}

RecoveryPlanner::Action RecoveryPlanner::retryRefusedRequest(uint64_t nowMicros) {
  const std::optional<uint64_t> previous = lastReportMicros_;
  const bool gap = previous && nowMicros - *previous >= config_.gapMicros;
  lastReportMicros_ = nowMicros;
  if (lastReportStale_) {
    lastReportStale_ = false;
    return Action::none;
  }
  // A resume key frame sent since the previous report already refreshes the picture, so the gap
  // needs no second answer.
  const bool resumedSince = resume_ && previous && resume_->sentMicros >= *previous;
  if (gap && !relayed_ && keyframeSeq_ && !resumedSince) {
    retryDue_ = false;
    gapRefresh_ = GapRefresh{nowMicros, std::nullopt, 0};
    return refreshAttempt(nowMicros);
  }
  if (gapRefresh_ && enabled_) {
    // Allows one and a half times the fastest acknowledgement: 80,000 µs gives 120,000, while
    // 40,000 gives 60,000 and the default minimum of 100,000 applies.
    const uint64_t wait = std::max(config_.gapRetryMicros, fastestAckMicros_.value_or(0) * 3 / 2);
    const uint64_t since = gapRefresh_->sent ? gapRefresh_->sent->micros : gapRefresh_->chosen;
    if (nowMicros - since >= wait) {
      if (gapRefresh_->attempts >= config_.gapRefreshAttempts) {
        gapRefresh_.reset();
        return Action::none;
      }
      gapRefresh_->chosen = nowMicros;
      gapRefresh_->sent.reset();
      return refreshAttempt(nowMicros);
    }
  }
  if (retryDue_) {
    retryDue_ = false;
    return lossDecision(nowMicros);
  }
  return Action::none;
}

}  // namespace halvern::media_transport
