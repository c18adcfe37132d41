/*
 * Decides whether a request may force a key frame and follows that key frame's fate. A forced one
 * stays pending until keyframeSent or the timeout, and noteFeedback then looks its number up in
 * loss reports.
 */
#include "media-transport/KeyframeGate.hpp"

namespace halvern::media_transport {

bool KeyframeGate::shouldForce(viewer_protocol::KeyframeReason reason, uint64_t nowMicros) {
  // Requests refused here leave refusedSinceKeyframe alone, since a forced key frame is still
  // pending.
  if (pendingSinceMicros && nowMicros - *pendingSinceMicros < pendingTimeoutMicros) {
    ++refused;
    return false;
  }
  const bool force = reason != viewer_protocol::KeyframeReason::frameLost || (receiverAcknowledges && !acknowledged) ||
                     lastKeyframeLost || !lastKeyframeMicros || nowMicros - *lastKeyframeMicros >= minIntervalMicros;
  if (force) {
    pendingSinceMicros = nowMicros;
    return true;
  }
  noteRefused();
  return false;
}

void KeyframeGate::noteRefused() {
  ++refused;
  refusedSinceKeyframe = true;
}

void KeyframeGate::keyframeSent(uint64_t nowMicros) {
  lastKeyframeMicros = nowMicros;
  lastKeyframeSeq.reset();
  lastKeyframeLost = false;
  refusedSinceKeyframe = false;
  pendingSinceMicros.reset();
}

void KeyframeGate::keyframeSent(uint32_t frameSeq, uint64_t nowMicros) {
  keyframeSent(nowMicros);
  lastKeyframeSeq = frameSeq;
}

bool KeyframeGate::noteFeedback(const viewer_protocol::TransportFeedback& feedback) {
  if (feedback.ackFrameSeq) acknowledged = true;
  if (!lastKeyframeSeq || lastKeyframeLost) return false;
  // Bit k stands for frame highestFrameSeq - k: with key frame 100 and highest 103, bit 3 is read.
  // A report from just before the key frame wraps k far past 63.
  const uint32_t k = feedback.highestFrameSeq - *lastKeyframeSeq;
  if (k > 63 || ((feedback.lostFrameBitmap >> k) & 1) == 0) return false;
  lastKeyframeLost = true;
  const bool wasRefused = refusedSinceKeyframe;
  refusedSinceKeyframe = false;
  return wasRefused;
}

}  // namespace halvern::media_transport
