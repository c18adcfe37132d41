/*
 * Supplies the factories from which a VideoEncoder gets its compression sessions and pixel
 * converters. The session factory checks the picture size first, then picks the session class by
 * codec, so the sessions are built only from sizes that passed.
 */
#include "capture/linux/CodecPlatform.hpp"

#include "capture/MediaStatus.hpp"
#include "capture/linux/SwsConverter.hpp"
#include "capture/linux/X264Session.hpp"
#include "capture/linux/X265Session.hpp"

namespace halvern::capture {

CompressionSessionFactory systemCompressionSessionFactory() {
  return [](const CompressionSessionRequest& request) -> std::expected<std::unique_ptr<CompressionSession>, int32_t> {
    // Both bounds are inclusive: 16 and 16384 are accepted in either direction.
    if (request.width < 16 || request.height < 16 || request.width > 16384 || request.height > 16384) {
      return std::unexpected(MediaStatus::parameterError);
    }
    // 4:2:0 needs whole chroma sample pairs.
    if (!request.chroma444 && (request.width % 2 != 0 || request.height % 2 != 0)) {
      return std::unexpected(MediaStatus::parameterError);
    }
    // request.requireHardware cannot be met on this machine; the software
    // encoders serve and say so through isHardwareAccelerated().
    if (request.codec == VideoCodec::h264) return std::make_unique<X264Session>(request);
    // A codec other than h264 ends up here, so a new VideoCodec value needs its own branch above.
    return std::make_unique<X265Session>(request);
  };
}

PixelTransferFactory systemPixelTransferFactory() {
  return []() -> std::expected<std::unique_ptr<PixelTransfer>, int32_t> { return std::make_unique<SwsConverter>(); };
}

VideoEncoder::Platform systemVideoEncoderPlatform() {
  return VideoEncoder::Platform{systemCompressionSessionFactory(), systemPixelTransferFactory(), nullptr};
}

}  // namespace halvern::capture
