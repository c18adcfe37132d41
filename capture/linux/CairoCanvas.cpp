/*
 * Draws rectangles, circles and text into a BGRA buffer through a Cairo surface laid over the
 * buffer's own memory, so nothing is copied back afterwards. over() builds surface, context, text
 * layout and fonts in that order, each resting on the one before, and gives up at the first
 * failure. drawTestPattern() makes a canvas for a single frame, passes it to TestPattern::draw and
 * lets the destructor flush it. The text methods share one layout and two font descriptions, which
 * setFont() changes in place.
 */
#include "capture/linux/CairoCanvas.hpp"

#include <cmath>
#include <string>

namespace halvern::capture {

namespace {

const char* familyOf(TestPattern::Font font) {
  return font == TestPattern::Font::monospace ? "DejaVu Sans Mono" : "DejaVu Sans";
}

}  // namespace

std::unique_ptr<CairoCanvas> CairoCanvas::over(PixelBuffer& buffer) {
  if (buffer.format() != PixelFormat::bgra) return nullptr;
  const PlaneView plane = buffer.plane(0);
  // Rows must be at least as long as Cairo wants for this width: at 4 bytes a pixel, 100 pixels
  // need a stride of 400 or more.
  if (plane.stride < cairo_format_stride_for_width(CAIRO_FORMAT_ARGB32, plane.width)) return nullptr;
  std::unique_ptr<CairoCanvas> canvas(new CairoCanvas());
  canvas->surface_.reset(
      cairo_image_surface_create_for_data(plane.data, CAIRO_FORMAT_ARGB32, plane.width, plane.height, plane.stride));
  // Cairo's create calls return an object in an error state rather than null, so the status is
  // what has to be tested, here and for the context.
  if (cairo_surface_status(canvas->surface_.get()) != CAIRO_STATUS_SUCCESS) return nullptr;
  canvas->context_.reset(cairo_create(canvas->surface_.get()));
  if (cairo_status(canvas->context_.get()) != CAIRO_STATUS_SUCCESS) return nullptr;
  canvas->layout_.reset(pango_cairo_create_layout(canvas->context_.get()));
  if (!canvas->layout_) return nullptr;
  // The index is the Font value itself, and setFont() and ascent() look fonts up the same way. A
  // further font needs a larger array and a higher bound here.
  for (int i = 0; i < 2; ++i) {
    canvas->fonts_[i].reset(pango_font_description_from_string(familyOf(static_cast<TestPattern::Font>(i))));
  }
  return canvas;
}

// Flushing completes pending drawing before the buffer's bytes are read directly. The body runs
// before the members are released, so the surface still exists.
CairoCanvas::~CairoCanvas() {
  if (surface_) cairo_surface_flush(surface_.get());
}

void CairoCanvas::fillRect(double x, double y, double width, double height, TestPattern::Color color) {
  cairo_set_source_rgb(context_.get(), color.red, color.green, color.blue);
  cairo_rectangle(context_.get(), x, y, width, height);
  cairo_fill(context_.get());
}

void CairoCanvas::fillCircle(double x, double y, double diameter, TestPattern::Color color) {
  const double radius = diameter / 2;
  cairo_set_source_rgb(context_.get(), color.red, color.green, color.blue);
  cairo_new_sub_path(context_.get());
  // x and y are the top left corner of the circle's bounding box, while Cairo wants the centre: x
  // 10 with diameter 20 gives a centre at 20.
  cairo_arc(context_.get(), x + radius, y + radius, radius, 0, 2 * M_PI);
  cairo_fill(context_.get());
}

void CairoCanvas::setFont(TestPattern::Font font, double size) {
  PangoFontDescription* description = fonts_[static_cast<int>(font)].get();
  // Pango counts in units of 1/PANGO_SCALE (1024 to the unit), so size 12 is passed as 12288. An
  // absolute size is in device units, not points, and so does not depend on a DPI setting.
  pango_font_description_set_absolute_size(description, size * PANGO_SCALE);
  pango_layout_set_font_description(layout_.get(), description);
}

double CairoCanvas::ascent(TestPattern::Font font, double size) {
  setFont(font, size);
  PangoContext* context = pango_layout_get_context(layout_.get());
  linux_cairo::FontMetricsPtr metrics(
      pango_context_get_metrics(context, fonts_[static_cast<int>(font)].get(), nullptr));
  // Without metrics the full font size stands in for the ascent.
  if (!metrics) return size;
  return pango_font_metrics_get_ascent(metrics.get()) / static_cast<double>(PANGO_SCALE);
}

double CairoCanvas::drawText(std::string_view text, TestPattern::Font font, double size, double x, double baseline,
                             TestPattern::Color color) {
  setFont(font, size);
  pango_layout_set_text(layout_.get(), text.data(), static_cast<int>(text.size()));
  PangoRectangle logical{};
  pango_layout_get_extents(layout_.get(), nullptr, &logical);
  const double layoutBaseline = pango_layout_get_baseline(layout_.get()) / static_cast<double>(PANGO_SCALE);
  cairo_set_source_rgb(context_.get(), color.red, color.green, color.blue);
  // Pango places the layout's top edge at the current point, so the distance from top to baseline
  // is taken off first: baseline 100 with a layout baseline of 15 starts at y 85.
  cairo_move_to(context_.get(), x, baseline - layoutBaseline);
  pango_cairo_show_layout(context_.get(), layout_.get());
  return logical.width / static_cast<double>(PANGO_SCALE);
}

void CairoCanvas::drawTestPattern(PixelBuffer& buffer, int frame, double scale) {
  // Written as !(scale > 0) so that NaN is refused along with zero and negatives; isfinite() then
  // refuses infinity.
  if (buffer.format() != PixelFormat::bgra || !(scale > 0) || !std::isfinite(scale)) return;
  auto canvas = over(buffer);
  if (!canvas) return;
  TestPattern::draw(*canvas, buffer.width(), buffer.height(), frame, scale);
}

}  // namespace halvern::capture
