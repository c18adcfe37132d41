#include "capture/linux/CodecPlatform.hpp"

#include "capture/MediaStatus.hpp"
#include "capture/linux/SwsConverter.hpp"
#include "capture/linux/X264Session.hpp"
#include "capture/linux/X265Session.hpp"

namespace halvern::capture {

CompressionSessionFactory systemCompressionSessionFactory() {
  return [](const CompressionSessionSpec& spec) -> std::expected<std::unique_ptr<CompressionSession>, int32_t> {
    if (spec.width < 16 || spec.height < 16 || spec.width > 16384 || spec.height > 16384) {
      return std::unexpected(MediaStatus::parameterError);
    }
    // 4:2:0 needs whole chroma sample pairs.
    if (!spec.chroma444 && (spec.width % 2 != 0 || spec.height % 2 != 0)) {
      return std::unexpected(MediaStatus::parameterError);
    }
    // spec.requireHardware cannot be met on this machine; the software
    // encoders serve and say so through isHardwareAccelerated().
    if (spec.codec == VideoCodec::h264) return std::make_unique<X264Session>(spec);
    return std::make_unique<X265Session>(spec);
  };
}

PixelTransferFactory systemPixelTransferFactory() {
  return []() -> std::expected<std::unique_ptr<PixelTransfer>, int32_t> { return std::make_unique<SwsConverter>(); };
}

}  // namespace halvern::capture
