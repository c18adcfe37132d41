/*
 * Gives Cairo and Pango objects unique_ptr owners whose deleters call the matching release
 * function. For the reference-counted types this drops one reference, so the object lives on while
 * another holder keeps its own.
 */
#pragma once

#include <memory>

#include <cairo.h>
#include <pango/pangocairo.h>

namespace halvern::capture::linux_cairo {

struct SurfaceDeleter {
  void operator()(cairo_surface_t* surface) const noexcept { cairo_surface_destroy(surface); }
};
struct ContextDeleter {
  void operator()(cairo_t* context) const noexcept { cairo_destroy(context); }
};
struct LayoutDeleter {
  // A PangoLayout is a GObject and has no free function of its own.
  void operator()(PangoLayout* layout) const noexcept { g_object_unref(layout); }
};
struct FontDescriptionDeleter {
  // Font descriptions are not reference counted; this frees the description outright.
  void operator()(PangoFontDescription* description) const noexcept { pango_font_description_free(description); }
};
struct FontMetricsDeleter {
  void operator()(PangoFontMetrics* metrics) const noexcept { pango_font_metrics_unref(metrics); }
};

using SurfacePtr = std::unique_ptr<cairo_surface_t, SurfaceDeleter>;
using ContextPtr = std::unique_ptr<cairo_t, ContextDeleter>;
using LayoutPtr = std::unique_ptr<PangoLayout, LayoutDeleter>;
using FontDescriptionPtr = std::unique_ptr<PangoFontDescription, FontDescriptionDeleter>;
using FontMetricsPtr = std::unique_ptr<PangoFontMetrics, FontMetricsDeleter>;

}  // namespace halvern::capture::linux_cairo
