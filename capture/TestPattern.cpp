/*
 * Paints a synthetic editor window through the Canvas interface, laid out in points and scaled to
 * pixels. The row count from `rows` drives the sidebar, the code lines and the position of the
 * typing line alike. Painting runs back to front, so later shapes cover earlier ones and the order
 * of the calls matters. No state is kept between calls, and only the typing line depends on
 * `frame`.
 */
#include "capture/TestPattern.hpp"

#include <cmath>
#include <cstdio>
#include <string>


namespace halvern::capture {

namespace {

using Color = TestPattern::Color;
using Font = TestPattern::Font;

constexpr Color kBackground{0.97, 0.97, 0.97};
constexpr Color kTitleBar{0.90, 0.90, 0.90};
constexpr Color kSidebar{0.92, 0.93, 0.95};
constexpr Color kSidebarEdge{0.75, 0.75, 0.75};
constexpr Color kCircles[3] = {{1.00, 0.37, 0.34}, {1.00, 0.74, 0.18}, {0.16, 0.79, 0.25}};
constexpr Color kSelectedFolder{0.10, 0.40, 0.95};
constexpr Color kFolder{0.20, 0.20, 0.25};
constexpr Color kLineNumber{0.6, 0.6, 0.6};
constexpr Color kTypingBackground{1.00, 1.00, 0.85};
constexpr Color kTyped{0.77, 0.10, 0.09};
constexpr Color kCaret{0, 0, 0};

}  // namespace

int TestPattern::rows(int height, double scale) {
  // The negated test also catches NaN, which `scale <= 0` would let through. At height 720 and
  // scale 2 the count is (720 - 60) / 18 = 36.67, cut to 36 whole rows.
  if (!(scale > 0)) return 0;
  const double count = std::trunc((height - 30 * scale) / (9 * scale));
  return count > 0 ? static_cast<int>(count) : 0;
}

std::optional<PixelBuffer> TestPattern::makeBuffer(int width, int height) {
  return PixelBuffer::make(PixelFormat::bgra, width, height);
}

void TestPattern::draw(Canvas& canvas, int width, int height, int frame, double scale) {
  if (!(scale > 0) || !std::isfinite(scale)) return;
  const double s = scale;
  const double w = width;
  const double h = height;

  canvas.fillRect(0, 0, w, h, kBackground);
  canvas.fillRect(0, 0, w, 12 * s, kTitleBar);
  canvas.fillRect(0, 12 * s, 110 * s, h, kSidebar);
  canvas.fillRect(110 * s, 12 * s, 1, h, kSidebarEdge);
  for (int i = 0; i < 3; ++i) canvas.fillCircle((120 + 9 * i) * s, 16 * s, 6 * s, kCircles[i]);

  const double size = 6.5 * s;
  const double top = 30 * s;
  const double pitch = 9 * s;
  const int rowCount = rows(height, s);
  const double monoAscent = canvas.ascent(Font::monospace, size);
  const double sansAscent = canvas.ascent(Font::proportional, size);

  for (int i = 0; i < rowCount; ++i) {
    const std::string text = "Folder " + std::to_string(i) + "  \u00B7  item";
    canvas.drawText(text, Font::proportional, size, 8 * s, top + pitch * i + sansAscent, i == 3 ? kSelectedFolder : kFolder);
  }

  for (int r = 0; r < rowCount; ++r) {
    const double baseline = top + pitch * r + monoAscent;
    char number[16];
    std::snprintf(number, sizeof number, "%4d", r + 1);
    canvas.drawText(number, Font::monospace, size, 118 * s, baseline, kLineNumber);
    double x = 142 * s;
    const int wordCount = 4 + r % 5;
    for (int k = 0; k < wordCount; ++k) {
      // The steps 7 and 3 share no factor with 10, so the words of a line (at most 8) are all
      // different. Row 1, k = 2 gives index 13 % 10 = 3, "let", in colour 3.
      const std::string word = std::string(words[(7 * r + 3 * k) % 10]) + " ";
      x += canvas.drawText(word, Font::monospace, size, x, baseline, wordColors[(r + k) % 5]);
      if (x > w - 40 * s) break;  // the word that passes the margin is still drawn
    }
  }

  const int n = frame % 60;
  const double y = top + pitch * (rowCount / 2);
  // Painted after the code lines, because the band has to cover the number and words of the row it
  // sits on. Frame 65 gives n = 5: five "x" and a caret.
  canvas.fillRect(118 * s, y - 1, w - 118 * s, 9 * s, kTypingBackground);
  const std::string typed = "typed: " + std::string(static_cast<size_t>(n < 0 ? 0 : n), 'x');
  const double typedWidth = canvas.drawText(typed, Font::monospace, size, 142 * s, y + monoAscent, kTyped);
  if (n <= 29) canvas.fillRect(142 * s + typedWidth, y, s, 8 * s, kCaret);
}

}  // namespace halvern::capture
