#pragma once

#include <optional>
#include <string_view>

#include "capture/PixelBuffer.hpp"

namespace halvern::capture {

// Draws a synthetic picture that looks like a code editor window: a title
// bar, a sidebar of folders, numbered code lines of coloured words, and one
// line being typed that changes with every frame (a run of "x" growing by
// one per frame, modulo 60, with a caret during the first 30 frames of 60).
// Positions are pixels from the top left corner; `scale` is pixels per point.
class TestPattern {
 public:
  struct Color {
    double red = 0;
    double green = 0;
    double blue = 0;
    bool operator==(const Color&) const = default;
  };
  enum class Font { monospace, proportional };  // DejaVu Sans Mono / DejaVu Sans

  // What the layout draws with; the system one (linux/CairoCanvas) renders
  // into a BGRA buffer.
  class Canvas {
   public:
    virtual ~Canvas() = default;
    virtual void fillRect(double x, double y, double width, double height, Color color) = 0;
    // A circle given by its bounding square's top left corner and diameter.
    virtual void fillCircle(double x, double y, double diameter, Color color) = 0;
    // The font's ascent in pixels at `size` pixels.
    [[nodiscard]] virtual double ascent(Font font, double size) = 0;
    // Draws one line of text with its base line at `baseline`; returns the
    // line's typographic width.
    virtual double drawText(std::string_view text, Font font, double size, double x, double baseline,
                            Color color) = 0;
  };

  static constexpr std::string_view words[10] = {"func", "render(", "\"frame\"", "let",    "value",
                                                 "// comment", "return", "42", "struct", "Halvern"};
  static constexpr Color wordColors[5] = {
      {0.61, 0.13, 0.58}, {0.11, 0.43, 0.13}, {0.77, 0.10, 0.09}, {0.07, 0.33, 0.80}, {0.20, 0.20, 0.20}};

  // A BGRA buffer for the picture; nothing for an impossible size.
  [[nodiscard]] static std::optional<PixelBuffer> makeBuffer(int width, int height);
  // Draws frame `frame` (0 or more) onto any canvas of that pixel size at
  // `scale` (> 0); other scales draw nothing.
  static void draw(Canvas& canvas, int width, int height, int frame, double scale);

  // Text rows below the title bar: (height − 30s) / 9s, at least 0.
  [[nodiscard]] static int rows(int height, double scale);
};

}  // namespace halvern::capture
