// The frame path: intake of captured pictures, the encoder's completion and
// the send step of encoded frames.
#include <algorithm>

#include "HalvernHost/engine/HostEngine.hpp"
#include "HalvernHost/engine/PictureSize.hpp"
#include "HalvernHost/engine/detail/Active.hpp"

namespace halvern::halvern_host::engine {

using detail::Active;
using media_transport::RecoveryPlanner;

// Raises the newest submitted capture time without a lock. A failed exchange reloads `seen`, so
// the loop tests again against what another thread just stored. Equal times pass, which lets
// refineTick submit the same picture again: with 500 stored, 500 and 600 are accepted and 400 is
// refused.
bool HostEngine::advanceSubmitted(Active& session, uint64_t capturedMicros) {
  uint64_t seen = session.lastSubmittedCaptureMicros.load(std::memory_order_acquire);
  while (seen <= capturedMicros) {
    if (session.lastSubmittedCaptureMicros.compare_exchange_weak(seen, capturedMicros, std::memory_order_acq_rel)) {
      return true;
    }
  }
  return false;  // an older picture never overtakes a newer one
}

// Records a picture held back by a backlog. The flag makes refineTick submit the source's latest
// picture once the sender has room, and the rate controller is told roughly how many bytes were
// withheld.
void HostEngine::notePictureDeferred(Active& session) {
  session.deferredPicture.store(true, std::memory_order_release);
  session.framesDeferred.fetch_add(1, std::memory_order_acq_rel);
  int64_t fps = 1;
  {
    std::lock_guard lock(session.qualityMutex);
    // At least 1, because the value is a divisor below.
    fps = std::max<int64_t>(session.quality.limiter.fps(), 1);
  }
  std::lock_guard lock(session.rateMutex);
  // Estimates one frame's share of the rate: 8,000,000 bits per second at 50 fps gives 8,000,000 /
  // 8 / 50 = 20,000 bytes. The clamp keeps a negative, huge or NaN rate from reaching the integer
  // cast.
  const double bytes = static_cast<double>(clampedInteger(session.lastSet / 8.0 / static_cast<double>(fps), 0, INT64_MAX));
  (void)session.controller.noteDeferred(static_cast<int64_t>(bytes));
}

// Filters a picture before it costs an encode. A repeated picture skips the limiter and the
// backlog test but still has to pass the session, generation and age checks.
void HostEngine::submitFrame(const capture::CapturedFrame& frame, const ViewerLink& viewer,
                             std::optional<uint32_t> generation, bool repeating, bool refinement) {
  // Comparing the link's address drops pictures meant for an earlier viewer.
  auto session = current();
  if (!session || session->id() != &viewer || !frame.pixelBuffer) {
    return;
  }
  uint32_t pipelineGeneration = 0;
  {
    std::lock_guard lock(session->pipelineMutex);
    pipelineGeneration = session->pipeline.generation;
  }
  // A caller that gives no generation skips that comparison. One that gives an outdated generation
  // holds a picture from a pipeline that has since been replaced.
  if ((generation && *generation != pipelineGeneration) || session->paused.load(std::memory_order_acquire) ||
      session->suspended.load(std::memory_order_acquire)) {
    return;
  }
  if (!repeating) {
    session->lastCaptureMicros.store(frame.capturedMicros, std::memory_order_release);
    const uint64_t now = environment_.timers->nowMicros();
    bool admitted = false;
    {
      std::lock_guard lock(session->qualityMutex);
      session->quality.activity.noteFrame(now);
      admitted = session->quality.limiter.admit(now);
    }
    // A picture refused here is not marked as deferred. refineTick fetches the source's latest one
    // when the limiter says a picture is due.
    if (!admitted) {
      return;
    }
    // Tested before encoding, because an encoded frame that cannot be sent may call for a keyframe
    // or recovery, while a picture not yet encoded only waits.
    if (session->sender->isBacklogged()) {
      notePictureDeferred(*session);
      return;
    }
  }
  if (!advanceSubmitted(*session, frame.capturedMicros)) {
    return;
  }
  // A refinement leaves the deferred mark standing, so it does not count as delivery of the
  // picture that was held back.
  if (!refinement) {
    session->deferredPicture.store(false, std::memory_order_release);
  }
  // A repeated picture still carries its old capture time. Stamping it with the present keeps the
  // encoder from getting the same presentation time twice.
  const uint64_t presentation = repeating ? environment_.timers->nowMicros() : frame.capturedMicros;
  encodeForSending(session, frame, presentation, refinement);
}

// Reads encoder and epoch under one lock so that they belong to the same pipeline. The epoch
// travels with the completion, because the pipeline may have been replaced by the time the frame
// is ready.
void HostEngine::encodeForSending(const ActivePtr& session, const capture::CapturedFrame& frame,
                                  uint64_t presentationMicros, bool refinement) {
  std::shared_ptr<capture::VideoEncoder> encoder;
  uint8_t epoch = 0;
  {
    std::lock_guard lock(session->pipelineMutex);
    encoder = session->pipeline.encoder;
    epoch = session->pipeline.epoch;
  }
  if (!encoder) {
    return;
  }
  // The completion holds weak references only. A strong one to the encoder could form a cycle with
  // the encoder's own callback, and one to the session would keep it alive after its end.
  std::weak_ptr<HostEngine*> weakEngine = self_;
  std::weak_ptr<Active> weakSession = session;
  std::weak_ptr<capture::VideoEncoder> weakEncoder = encoder;
  // The picture stays alive until the encoder is done with it.
  auto picture = frame.pixelBuffer;
  encoder->encode(*picture, presentationMicros, refinement, environment_.timers->nowMicros(),
                  [weakEngine, weakSession, weakEncoder, epoch, picture](capture::VideoEncoder::Result result) {
                    if (auto engine = weakEngine.lock()) {
                      (*engine)->completeEncode(weakSession, weakEncoder, epoch, std::move(result));
                    }
                  });
}

void HostEngine::completeEncode(const std::weak_ptr<Active>& weakSession,
                                const std::weak_ptr<capture::VideoEncoder>& weakEncoder, uint8_t epoch,
                                capture::VideoEncoder::Result result) {
  if (!result) {
    return;  // a failed encode is dropped
  }
  // Encoding is asynchronous, so the session may have ended, paused or been suspended since the
  // picture was submitted. The conditions are therefore checked again.
  auto session = weakSession.lock();
  if (!session || !isCurrent(session) || session->paused.load(std::memory_order_acquire) ||
      session->suspended.load(std::memory_order_acquire)) {
    return;
  }
  auto encoder = weakEncoder.lock();
  const auto outcome = sendEncodedFrame(*result, *session, epoch, encoder);
  // No value means a stale frame and `none` means it was sent or needs no repair, so the encoder
  // is asked for nothing in either case.
  if (!outcome || *outcome == RecoveryPlanner::Action::none || !encoder) {
    return;
  }
  // The completion may run with the encoder's locks held: ask it later.
  const bool keyframe = *outcome == RecoveryPlanner::Action::keyframe;
  environment_.timers->post([weakEncoder, keyframe] {
    if (auto e = weakEncoder.lock()) {
      keyframe ? e->requestKeyframe() : e->requestRecovery();
    }
  });
}

// Packs and sends one encoded frame, then returns what the encoder should do next: no value for a
// stale frame, `none` after a successful send, otherwise the repair that the lost frame calls for.
std::optional<RecoveryPlanner::Action> HostEngine::sendEncodedFrame(
    const capture::EncodedVideoFrame& frame, Active& session, uint8_t display,
    const std::shared_ptr<capture::VideoEncoder>& encoder) {
  const bool keyframe = frame.isKeyframe;
  const bool recoveryPoint = frame.isRecoveryPoint;
  bool sent = false;
  {
    // Held from the encoder check through the send, so two completions cannot pack in one order
    // and send in the other. pipelineMutex is taken inside it, so code holding pipelineMutex must
    // not wait for packerMutex.
    std::lock_guard packerLock(session.packerMutex);
    bool currentEncoder = false;
    {
      std::lock_guard lock(session.pipelineMutex);
      currentEncoder = encoder && encoder == session.pipeline.encoder;
    }
    if (!currentEncoder) {
      return std::nullopt;  // stale: a replaced pipeline's frame
    }
    auto bytes = session.packer.pack(frame);
    if (bytes) {
      auto result = session.sender->send(*bytes, keyframe, frame.chroma444, display, recoveryPoint);
      sent = result && *result;
    }
  }
  const uint64_t now = environment_.timers->nowMicros();
  if (sent) {
    const auto last = session.sender->lastSent();
    const auto lastBytes = session.sender->lastSentBytes();
    {
      std::lock_guard lock(session.recoveryMutex);
      session.recovery.noteSent(last.frameSeq, frame.ltrToken, keyframe, recoveryPoint, now);
    }
    // A frame that is both keyframe and recovery point counts as a keyframe only.
    if (keyframe) {
      session.keyframes.fetch_add(1, std::memory_order_acq_rel);
      int64_t pixels = 0;
      {
        std::lock_guard lock(session.pipelineMutex);
        // The cast comes before the multiplication, so the product is computed in 64 bits.
        pixels = static_cast<int64_t>(session.pipeline.width) * session.pipeline.height;
      }
      std::lock_guard lock(session.qualityMutex);
      session.quality.ladder.noteKeyframe(static_cast<double>(lastBytes), static_cast<double>(pixels));
    } else if (recoveryPoint) {
      session.recoveryFrames.fetch_add(1, std::memory_order_acq_rel);
    }
    const double millis = static_cast<double>(uptimeNanos() - session.startNanos) / 1e6;
    std::lock_guard lock(session.rateMutex);
    session.controller.noteSent(last.frameSeq, last.datagrams, lastBytes, millis);
    return RecoveryPlanner::Action::none;
  }
  {
    // Reached when packing failed or the sender did not take the frame. The controller is charged
    // with its encoded size.
    std::lock_guard lock(session.rateMutex);
    (void)session.controller.noteSkipped(static_cast<int64_t>(frame.nalUnits.size()));
  }
  // A lost keyframe or recovery point must be replaced by one of its kind, since it was meant to
  // give the viewer a fresh start. For an ordinary frame the planner decides.
  if (keyframe) {
    return RecoveryPlanner::Action::keyframe;
  }
  if (recoveryPoint) {
    return RecoveryPlanner::Action::recovery;
  }
  std::lock_guard lock(session.recoveryMutex);
  return session.recovery.onSenderSkipped(now);
}

}  // namespace halvern::halvern_host::engine
