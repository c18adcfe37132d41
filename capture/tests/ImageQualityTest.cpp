/*
 * Checks the PSNR comparison first on pictures whose result is known beforehand, then against
 * ffmpeg's psnr filter on the same pixels. A drawn test pattern serves as the reference, and a
 * seeded noise pass over it gives the distorted picture, so repeated runs measure the same bytes.
 */
#include "capture/ImageQuality.hpp"

#include <gtest/gtest.h>

#include <random>
#include <regex>

#include "capture/TestPattern.hpp"
#include "capture/linux/CairoCanvas.hpp"
#include "capture/tests/CodecTestSupport.hpp"

namespace halvern::capture {
namespace {

PixelBuffer pattern(int width, int height, int frame) {
  PixelBuffer buffer = *TestPattern::makeBuffer(width, height);
  CairoCanvas::drawTestPattern(buffer, frame, 1.0);
  return buffer;
}

// Needs an amplitude of zero or more. The same seed gives the same noise, as std::mt19937 is fully
// specified by the standard.
PixelBuffer noisy(const PixelBuffer& source, int amplitude, unsigned seed) {
  PixelBuffer copy = source;
  std::mt19937 random(seed);
  const PlaneView plane = copy.plane(0);
  for (int y = 0; y < plane.height; ++y) {
    for (int x = 0; x < plane.width * 4; ++x) {
      // Every fourth byte of a BGRA pixel is alpha; it keeps its value and uses up no random
      // number.
      if (x % 4 == 3) continue;
      uint8_t& v = plane.data[y * plane.stride + x];
      // With amplitude 6 the draw modulo 13 gives 0 to 12, less 6 gives -6 to 6. The clamp keeps
      // 252 + 6 at 255, where a plain cast would wrap it to 2.
      v = static_cast<uint8_t>(std::clamp<int>(v + static_cast<int>(random() % (2 * amplitude + 1)) - amplitude, 0, 255));
    }
  }
  return copy;
}

TEST(ImageQualityTest, IdenticalPicturesAre99dB) {
  const PixelBuffer a = pattern(320, 240, 3);
  auto q = ImageQuality::compare(a, a);
  ASSERT_TRUE(q.has_value());
  EXPECT_EQ(q->lumaPSNR, 99.0);
  EXPECT_EQ(q->chromaPSNR, 99.0);
  EXPECT_EQ(q->description(), "Y 99.0 dB, CbCr 99.0 dB");
}

TEST(ImageQualityTest, ComparesTheCommonTopLeftArea) {
  const PixelBuffer big = pattern(320, 240, 0);
  PixelBuffer small = *PixelBuffer::make(PixelFormat::bgra, 100, 50);
  for (int y = 0; y < 50; ++y) {
    // A row is 100 pixels of 4 bytes. Each buffer steps by its own stride, because their widths
    // differ.
    std::copy_n(big.plane(0).data + y * big.plane(0).stride, 400, small.plane(0).data + y * small.plane(0).stride);
  }
  auto q = ImageQuality::compare(big, small);
  ASSERT_TRUE(q.has_value());
  EXPECT_EQ(q->lumaPSNR, 99.0);
  // Only BGRA pictures compare.
  EXPECT_FALSE(ImageQuality::compare(big, *PixelBuffer::make(PixelFormat::i444, 8, 8)).has_value());
}

TEST(ImageQualityTest, MatchesFfmpegPsnr) {
  // ffmpeg measures on BT.709 full-range Y'CbCr, whose Cb and Cr scale is
  // ours (+128); it rounds each sample to 8 bits first, hence a tolerance.
  const auto dir = codec_test::artefactDir("psnr");
  const PixelBuffer reference = pattern(320, 240, 0);
  struct Case {
    const char* name;
    int amplitude;
  };
  for (const Case c : {Case{"light noise", 6}, Case{"heavy noise", 40}}) {
    SCOPED_TRACE(c.name);
    const PixelBuffer distorted = noisy(reference, c.amplitude, 11);
    codec_test::writeFile(dir / "a.bgra", codec_test::packedBgra(reference));
    codec_test::writeFile(dir / "b.bgra", codec_test::packedBgra(distorted));
    // Raw video has no header, so format and size must be repeated in front of each -i.
    const std::string input = "-f rawvideo -pix_fmt bgra -s 320x240 -i ";
    auto result = codec_test::run(
        "ffmpeg -nostdin -hide_banner " + input + (dir / "b.bgra").string() + " " + input + (dir / "a.bgra").string() +
        " -lavfi \"[0:v]scale=out_color_matrix=bt709:out_range=full,format=yuv444p[x];"
        "[1:v]scale=out_color_matrix=bt709:out_range=full,format=yuv444p[y];[x][y]psnr\" -f null -");
    ASSERT_EQ(result.status, 0) << result.output;
    std::smatch m;
    // The pattern takes digits only, so a plane for which ffmpeg prints "inf" would fail here
    // rather than reach std::stod.
    ASSERT_TRUE(std::regex_search(result.output, m,
                                  std::regex(R"(PSNR y:([0-9.]+) u:([0-9.]+) v:([0-9.]+))")))
        << result.output;
    const double y = std::stod(m[1]);
    const double u = std::stod(m[2]);
    const double v = std::stod(m[3]);
    // Chroma: the mean of the two MSEs, from the two PSNRs.
    const double mse = (65025 / std::pow(10, u / 10) + 65025 / std::pow(10, v / 10)) / 2;
    // 65025 is 255². Averaging decibels would be wrong: 30 dB and 40 dB are MSEs of 65.0 and 6.5,
    // whose mean of 35.8 gives 32.6 dB, not 35.
    const double chroma = 10 * std::log10(65025 / mse);
    auto ours = ImageQuality::compare(reference, distorted);
    ASSERT_TRUE(ours.has_value());
    EXPECT_NEAR(ours->lumaPSNR, y, 0.15) << ours->description();
    EXPECT_NEAR(ours->chromaPSNR, chroma, 0.3) << ours->description();
  }
}

}  // namespace
}  // namespace halvern::capture
