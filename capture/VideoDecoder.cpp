/*
 * Feeds encoded frames to a decompression session and returns the picture of each call. `decode`
 * wraps `decodeOnce`, which calls `configure` when a key frame brings parameter sets that differ
 * from the remembered ones. The session, the format description and the remembered sets belong
 * together, and `reset` clears all three after severe failures. Until a key frame with parameter
 * sets has been accepted, other frames are refused with missingParameterSets.
 */
#include "capture/VideoDecoder.hpp"

#include "capture/MediaStatus.hpp"

namespace halvern::capture {

VideoDecoder::VideoDecoder(DecompressionSessionFactory makeSession, bool allowsSoftwareFallback)
    : makeSession_(std::move(makeSession)), allowsSoftwareFallback_(allowsSoftwareFallback) {}

VideoDecoder::~VideoDecoder() { dropSession(); }

void VideoDecoder::dropSession() {
  if (session_) session_->invalidate();
  session_.reset();
  isHardwareAccelerated_.reset();
}

void VideoDecoder::reset() {
  dropSession();
  formatDescription_.reset();
  // Forgetting the sets matters: `decodeOnce` compares against them, so a key frame repeating the
  // same sets would otherwise skip `configure` and find no session.
  parameterSets_.clear();
}

std::expected<void, MediaError> VideoDecoder::configure(const EncodedVideoFrame& frame) {
  auto description = VideoFormatDescription::make(frame.codec, frame.parameterSets);
  if (!description) return std::unexpected(MediaError::formatDescription(description.error()));

  // A session that accepts the new description is kept, which saves building a decoder for every
  // change of sets.
  if (session_ && session_->canAcceptFormatDescription(*description)) {
    formatDescription_ = std::move(*description);
    parameterSets_ = frame.parameterSets;
    return {};
  }

  dropSession();
  auto made = makeSession_(*description, /*requireHardware=*/true);
  // Only coderNotFound leads to the software attempt; other errors go to the caller as they are.
  if (!made && made.error() == MediaStatus::coderNotFound && allowsSoftwareFallback_) {
    made = makeSession_(*description, /*requireHardware=*/false);
  }
  if (!made) return std::unexpected(MediaError::session(made.error()));
  if (!*made) return std::unexpected(MediaError::session(0));
  session_ = std::move(*made);
  isHardwareAccelerated_ = session_->isHardwareAccelerated();
  formatDescription_ = std::move(*description);
  parameterSets_ = frame.parameterSets;
  return {};
}

std::expected<PixelBuffer, MediaError> VideoDecoder::decode(const EncodedVideoFrame& frame) {
  auto picture = decodeOnce(frame);
  // A key frame with its parameter sets that gives no picture means earlier
  // input left the session holding pictures back: start afresh from it once.
  if (!picture && picture.error().kind == MediaError::Kind::noOutput && frame.isKeyframe &&
      !frame.parameterSets.empty()) {
    reset();
    // The remembered sets are empty now, so this run builds a new session for the frame; a second
    // failure goes to the caller.
    picture = decodeOnce(frame);
  }
  return picture;
}

std::expected<PixelBuffer, MediaError> VideoDecoder::decodeOnce(const EncodedVideoFrame& frame) {
  if (frame.isKeyframe && !frame.parameterSets.empty() && frame.parameterSets != parameterSets_) {
    if (auto configured = configure(frame); !configured) return std::unexpected(configured.error());
  }
  if (!session_ || !formatDescription_) return std::unexpected(MediaError::missingParameterSets());
  // An empty picture cannot be handed to a decoder.
  if (frame.nalUnits.empty()) return std::unexpected(MediaError::blockBuffer(MediaStatus::parameterError));

  std::optional<PixelBuffer> image;
  const int32_t status = session_->decodeFrame(frame.nalUnits, *formatDescription_, image);
  if (status == MediaStatus::ok && image) return std::move(*image);

  // Besides the three statuses that condemn the session, any failed status on a key frame resets
  // too. A delta frame failing with another status keeps the session for the frames that follow.
  if (status == MediaStatus::decoderNotAvailableNow || status == MediaStatus::decoderMalfunction ||
      status == MediaStatus::invalidSession || (status != MediaStatus::ok && frame.isKeyframe)) {
    reset();
  }
  if (status != MediaStatus::ok) return std::unexpected(MediaError::decode(status));
  return std::unexpected(MediaError::noOutput());
}

}  // namespace halvern::capture
