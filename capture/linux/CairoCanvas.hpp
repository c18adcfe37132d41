#pragma once

#include <memory>

#include "capture/PixelBuffer.hpp"
#include "capture/TestPattern.hpp"
#include "capture/linux/CairoHandles.hpp"

namespace halvern::capture {

// A TestPattern canvas that draws with Cairo and Pango straight into a BGRA
// PixelBuffer's memory (Cairo's ARGB32 is B, G, R, A bytes on little-endian
// machines). The buffer must outlive the canvas.
class CairoCanvas final : public TestPattern::Canvas {
 public:
  // Nothing when the buffer is not BGRA or Cairo cannot take it.
  [[nodiscard]] static std::unique_ptr<CairoCanvas> over(PixelBuffer& buffer);
  // TestPattern frame `frame` (0 or more) drawn into a BGRA buffer at
  // `scale` (> 0); other buffers or scales are left untouched.
  static void drawTestPattern(PixelBuffer& buffer, int frame, double scale);
  ~CairoCanvas() override;

  void fillRect(double x, double y, double width, double height, TestPattern::Color color) override;
  void fillCircle(double x, double y, double diameter, TestPattern::Color color) override;
  [[nodiscard]] double ascent(TestPattern::Font font, double size) override;
  double drawText(std::string_view text, TestPattern::Font font, double size, double x, double baseline,
                  TestPattern::Color color) override;

 private:
  CairoCanvas() = default;
  void setFont(TestPattern::Font font, double size);

  linux_cairo::SurfacePtr surface_;
  linux_cairo::ContextPtr context_;
  linux_cairo::LayoutPtr layout_;
  linux_cairo::FontDescriptionPtr fonts_[2];
};

}  // namespace halvern::capture
