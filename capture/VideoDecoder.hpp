#pragma once

#include <expected>
#include <memory>
#include <optional>
#include <vector>

#include "capture/DecompressionSession.hpp"
#include "capture/EncodedVideoFrame.hpp"
#include "capture/MediaError.hpp"
#include "capture/PixelBuffer.hpp"
#include "capture/VideoFormatDescription.hpp"

namespace halvern::capture {

// Turns EncodedVideoFrame values back into pictures, one per call,
// synchronously. Builds its session from a key frame's parameter sets, keeps
// it while new sets stay acceptable, asks for a hardware decoder first and
// may fall back to software, and drops the session after failures that
// leave it unusable so that the next key frame starts afresh. One caller at
// a time.
class VideoDecoder {
 public:
  // Sessions come from `makeSession`; the composition root passes this
  // machine's decoders in (linux/AvDecompressionSession.hpp: libavcodec,
  // software only, so a decoder without software fallback finds none).
  VideoDecoder(DecompressionSessionFactory makeSession, bool allowsSoftwareFallback);
  ~VideoDecoder();
  VideoDecoder(const VideoDecoder&) = delete;
  VideoDecoder& operator=(const VideoDecoder&) = delete;

  // What the current session reported; absent while there is none.
  [[nodiscard]] std::optional<bool> isHardwareAccelerated() const { return isHardwareAccelerated_; }

  [[nodiscard]] std::expected<PixelBuffer, MediaError> decode(const EncodedVideoFrame& frame);
  void reset();

 private:
  [[nodiscard]] std::expected<PixelBuffer, MediaError> decodeOnce(const EncodedVideoFrame& frame);
  [[nodiscard]] std::expected<void, MediaError> configure(const EncodedVideoFrame& frame);
  void dropSession();

  std::unique_ptr<DecompressionSession> session_;
  std::optional<VideoFormatDescription> formatDescription_;
  std::vector<base::Bytes> parameterSets_;
  DecompressionSessionFactory makeSession_;
  bool allowsSoftwareFallback_;
  std::optional<bool> isHardwareAccelerated_;
};

}  // namespace halvern::capture
