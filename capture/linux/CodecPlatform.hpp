#pragma once

#include "capture/CompressionSession.hpp"
#include "capture/PixelTransfer.hpp"
#include "capture/VideoEncoder.hpp"

namespace halvern::capture {

// This machine's encoders: x264 for H.264 and x265 for HEVC, both software
// (there is no hardware encoder here, so a request for hardware is served by
// them and the session reports isHardwareAccelerated() false). They refuse
// long-term references.
[[nodiscard]] CompressionSessionFactory systemCompressionSessionFactory();
// libswscale conversion.
[[nodiscard]] PixelTransferFactory systemPixelTransferFactory();
// Both, with base's uptime clock: what a VideoEncoder on this machine uses.
[[nodiscard]] VideoEncoder::Platform systemVideoEncoderPlatform();

}  // namespace halvern::capture
