#pragma once

#include "capture/linux/SoftwareCompressionSession.hpp"
#include "capture/linux/X264Handles.hpp"

namespace halvern::capture {

// H.264 through x264: zero-latency tuning, no B-frames, no scene-cut or
// periodic key frames, 4-byte length-prefixed NAL units, SPS and PPS as
// parameter sets, BT.709 video-range signalling, High or High 4:4:4
// Predictive profile. Output is complete when encodeFrame returns.
class X264Session final : public SoftwareCompressionSession {
 public:
  explicit X264Session(const CompressionSessionRequest& request) : SoftwareCompressionSession(request) {}
  ~X264Session() override { close(); }

  [[nodiscard]] int32_t encodeFrame(const PixelBuffer& picture, uint64_t timestampMicros, const EncodeOptions* options,
                                    const CompressionOutputHandler& handler) override;
  void completeFrames() override;

 protected:
  [[nodiscard]] int32_t open() override;
  [[nodiscard]] int32_t reconfigure() override;
  void close() override;
  [[nodiscard]] bool knowsProfile(std::string_view profile) const override;

 private:
  void deliver(x264_nal_t* nals, int count, const x264_picture_t& output);

  x264_param_t param_{};
  linux_x264::EncoderPtr encoder_;
};

}  // namespace halvern::capture
