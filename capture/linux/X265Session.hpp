#pragma once

#include <optional>

#include "capture/detail/QpRateLoop.hpp"
#include "capture/linux/SoftwareCompressionSession.hpp"
#include "capture/linux/X265Handles.hpp"

namespace halvern::capture {

// HEVC through x265: zero-latency tuning, no B-frames, no scene-cut or
// periodic key frames, 4-byte length-prefixed NAL units, VPS, SPS and PPS as
// parameter sets, BT.709 video-range signalling, Main or Main 4:4:4 profile.
// libx265 3.5 accepts a new bitrate by reconfiguration but its rate control
// keeps planning with the one it was opened with, so every picture's QP
// comes from a rate loop of our own that reads the current bitrate, frame
// rate and data-rate limit.
class X265Session final : public SoftwareCompressionSession {
 public:
  explicit X265Session(const CompressionSessionRequest& request) : SoftwareCompressionSession(request) {}
  ~X265Session() override { close(); }

  [[nodiscard]] int32_t encodeFrame(const PixelBuffer& picture, uint64_t timestampMicros, const EncodeOptions* options,
                                    const CompressionOutputHandler& handler) override;
  void completeFrames() override;

 protected:
  [[nodiscard]] int32_t open() override;
  [[nodiscard]] int32_t reconfigure() override;
  void close() override;
  [[nodiscard]] bool knowsProfile(std::string_view profile) const override;

 private:
  void deliver(const x265_nal* nals, uint32_t count, const x265_picture& output);
  [[nodiscard]] detail::QpRateLoop::Target rateTarget() const;

  linux_x265::ParamPtr param_;
  linux_x265::EncoderPtr encoder_;
  linux_x265::PicturePtr input_;
  linux_x265::PicturePtr output_;
  std::optional<detail::QpRateLoop> rateLoop_;  // made by open()
  bool submitted_ = false;                      // a picture went in (the first is a key frame)
};

}  // namespace halvern::capture
