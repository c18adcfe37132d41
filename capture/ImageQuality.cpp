/*
 * Scores how far two BGRA pictures differ by adding up squared luma and chroma errors pixel by
 * pixel, then turning each mean into decibels.
 */
#include "capture/ImageQuality.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace halvern::capture {

namespace {

// 65025 is 255 squared, the peak of the scale: an MSE of 65.025 gives 10 × log10(1000) = 30 dB.
// Zero is handled apart to avoid dividing by it; a tiny MSE can still score above 99.
double psnr(double mse) { return mse == 0 ? 99.0 : 10.0 * std::log10(65025.0 / mse); }

}  // namespace

std::optional<ImageQuality> ImageQuality::compare(const PixelBuffer& a, const PixelBuffer& b) {
  if (a.format() != PixelFormat::bgra || b.format() != PixelFormat::bgra) return std::nullopt;
  const int width = std::min(a.width(), b.width());
  const int height = std::min(a.height(), b.height());
  const PlaneView pa = a.plane(0);
  const PlaneView pb = b.plane(0);
  double lumaSum = 0;
  double chromaSum = 0;
  for (int y = 0; y < height; ++y) {
    const uint8_t* rowA = pa.data + static_cast<ptrdiff_t>(y) * pa.stride;
    const uint8_t* rowB = pb.data + static_cast<ptrdiff_t>(y) * pb.stride;
    for (int x = 0; x < width; ++x) {
      const uint8_t* p = rowA + 4 * x;
      const uint8_t* q = rowB + 4 * x;
      // The bytes lie as blue, green, red, alpha, so index 2 is red; alpha is not compared.
      const double ya = 0.2126 * p[2] + 0.7152 * p[1] + 0.0722 * p[0];
      const double yb = 0.2126 * q[2] + 0.7152 * q[1] + 0.0722 * q[0];
      const double cba = (p[0] - ya) / 1.8556;
      const double cbb = (q[0] - yb) / 1.8556;
      const double cra = (p[2] - ya) / 1.5748;
      const double crb = (q[2] - yb) / 1.5748;
      lumaSum += (ya - yb) * (ya - yb);
      chromaSum += (cba - cbb) * (cba - cbb) + (cra - crb) * (cra - crb);
    }
  }
  const double pixels = static_cast<double>(width) * height;
  // Each pixel adds two chroma errors, Cb and Cr, hence the doubled divisor.
  return ImageQuality{psnr(lumaSum / pixels), psnr(chromaSum / (2 * pixels))};
}

std::string ImageQuality::description() const {
  char text[64];
  std::snprintf(text, sizeof text, "Y %.1f dB, CbCr %.1f dB", lumaPSNR, chromaPSNR);
  return text;
}

}  // namespace halvern::capture
