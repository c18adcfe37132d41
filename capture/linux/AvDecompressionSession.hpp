#pragma once

#include "capture/DecompressionSession.hpp"
#include "capture/linux/AvHandles.hpp"
#include "capture/linux/SwsConverter.hpp"

namespace halvern::capture {

// A software H.264 / HEVC decompression session over libavcodec, without
// reordering delay: a picture goes in, its image comes out of the same call.
// Length-prefixed NAL units are rewritten as an Annex B stream, with the
// description's parameter sets in front of the first picture after a change
// and of every key picture.
class AvDecompressionSession final : public DecompressionSession {
 public:
  [[nodiscard]] static std::expected<std::unique_ptr<AvDecompressionSession>, int32_t> make(
      const VideoFormatDescription& description, PixelFormat outputPixelFormat);

  [[nodiscard]] bool isHardwareAccelerated() const override { return false; }
  [[nodiscard]] bool canAcceptFormatDescription(const VideoFormatDescription& description) const override;
  [[nodiscard]] int32_t decodeFrame(base::ByteView sample, const VideoFormatDescription& description,
                                    std::optional<PixelBuffer>& image) override;
  void invalidate() override;

 private:
  AvDecompressionSession(VideoCodec codec, PixelFormat outputPixelFormat)
      : codec_(codec), outputPixelFormat_(outputPixelFormat) {}

  VideoCodec codec_;
  PixelFormat outputPixelFormat_;
  linux_av::CodecContextPtr context_;
  linux_av::PacketPtr packet_;
  linux_av::FramePtr frame_;
  SwsConverter converter_;
  std::optional<VideoFormatDescription> sent_;  // the description last put in the stream
  base::Bytes annexB_;               // reused stream buffer
};

// This machine's decoders: no hardware decoder, so requireHardware gives
// coderNotFound; otherwise libavcodec.
[[nodiscard]] DecompressionSessionFactory systemDecompressionSessionFactory(PixelFormat outputPixelFormat);

}  // namespace halvern::capture
