#pragma once

#include <optional>
#include <string>

#include "capture/PixelBuffer.hpp"

namespace halvern::capture {

// The difference of two BGRA pictures as luma and chroma PSNR (dB), with
// BT.709 weights on the 0…255 scale: Y = 0.2126 R + 0.7152 G + 0.0722 B,
// Cb = (B − Y) / 1.8556, Cr = (R − Y) / 1.5748. An MSE of 0 gives 99 dB.
struct ImageQuality {
  double lumaPSNR = 0;
  double chromaPSNR = 0;

  // Over the common top left area of both; nothing unless both are BGRA.
  [[nodiscard]] static std::optional<ImageQuality> compare(const PixelBuffer& a, const PixelBuffer& b);
  // "Y 41.2 dB, CbCr 47.9 dB".
  [[nodiscard]] std::string description() const;
};

}  // namespace halvern::capture
