/*
 * Tests the layout of a drawn test pattern by sending it to a canvas that records calls instead of
 * painting, so positions, colours and words compare as exact numbers. The recorded lists keep the
 * drawing order, and several checks depend on it by taking the first rectangles, the last
 * rectangle or the last text. One test paints real pixel buffers through Cairo instead, probes
 * single pixels, compares frames with each other and writes two of them out as PNG files. The rest
 * covers narrow pictures, the effect of the frame number, and arguments that leave little or
 * nothing to draw.
 */
#include "capture/TestPattern.hpp"
#include "capture/linux/CairoCanvas.hpp"

#include <gtest/gtest.h>

#include <cairo.h>

#include "capture/ImageQuality.hpp"
#include "capture/tests/CodecTestSupport.hpp"

namespace halvern::capture {
namespace {

// Records what the layout draws; text is 5 pixels per character wide.
class RecordingCanvas final : public TestPattern::Canvas {
 public:
  struct Rect {
    double x, y, w, h;
    TestPattern::Color color;
  };
  struct Text {
    std::string text;
    TestPattern::Font font;
    double size, x, baseline;
    TestPattern::Color color;
  };
  void fillRect(double x, double y, double w, double h, TestPattern::Color color) override {
    rects.push_back({x, y, w, h, color});
  }
  void fillCircle(double x, double y, double d, TestPattern::Color color) override {
    // A circle is kept as a Rect with its diameter as both width and height, so circles[i].w reads
    // as the diameter.
    circles.push_back({x, y, d, d, color});
  }
  // Three quarters of size 13 is 9.75, which a double holds exactly, so base lines can be compared
  // with ==.
  double ascent(TestPattern::Font, double size) override { return size * 0.75; }
  double drawText(std::string_view text, TestPattern::Font font, double size, double x, double baseline,
                  TestPattern::Color color) override {
    texts.push_back({std::string(text), font, size, x, baseline, color});
    // The layout advances x by this value, so it decides where the next word and the caret go. It
    // counts bytes: "func " moves x by 25.
    return 5.0 * static_cast<double>(text.size());
  }
  // The texts drawn on one base line from x ≥ `fromX`.
  std::vector<Text> line(double baseline, double fromX) const {
    std::vector<Text> out;
    for (const Text& t : texts) {
      // Only exact equality matches, so a caller must build the base line with the layout's own
      // arithmetic. `fromX` leaves out texts further left on the same line, as in the sidebar.
      if (t.baseline == baseline && t.x >= fromX) out.push_back(t);
    }
    return out;
  }
  std::vector<Rect> rects, circles;
  std::vector<Text> texts;
};

TEST(TestPatternTest, LayoutOfA720pPictureAtScale2) {
  RecordingCanvas canvas;
  TestPattern::draw(canvas, 1280, 720, 0, 2.0);
  // (720 − 60) / 18 = 36.67, truncated.
  EXPECT_EQ(TestPattern::rows(720, 2.0), 36);
  ASSERT_GE(canvas.rects.size(), 4u);
  EXPECT_EQ(canvas.rects[0].w, 1280);
  EXPECT_EQ(canvas.rects[1].h, 24);          // title bar 12s
  EXPECT_EQ(canvas.rects[2].w, 220);         // sidebar 110s
  EXPECT_EQ(canvas.rects[3].x, 220);         // its one-pixel edge
  EXPECT_EQ(canvas.rects[3].w, 1);
  ASSERT_EQ(canvas.circles.size(), 3u);
  EXPECT_EQ(canvas.circles[2].x, 276);       // 138s
  EXPECT_EQ(canvas.circles[2].w, 12);        // 6s

  // The typing line: 60 + 18 × 18 = 384; its background starts one pixel higher.
  const RecordingCanvas::Rect& typing = canvas.rects[4];
  EXPECT_EQ(typing.y, 383);
  EXPECT_EQ(typing.x, 236);
  EXPECT_EQ(typing.w, 1280 - 236);
  EXPECT_EQ(typing.color, (TestPattern::Color{1.00, 1.00, 0.85}));

  // Sidebar rows, the selected one in blue.
  int folders = 0;
  for (const auto& t : canvas.texts) {
    // Searching backwards from position 0 can match only at the start, which makes this a prefix
    // test.
    if (t.text.rfind("Folder ", 0) != 0) continue;
    ++folders;
    EXPECT_EQ(t.font, TestPattern::Font::proportional);
    EXPECT_EQ(t.size, 13.0);
    if (t.text == "Folder 3  \u00B7  item") {
      EXPECT_EQ(t.color, (TestPattern::Color{0.10, 0.40, 0.95}));
    }
  }
  EXPECT_EQ(folders, 36);
}

TEST(TestPatternTest, CodeLinesPickWordsAndColours) {
  RecordingCanvas canvas;
  TestPattern::draw(canvas, 1280, 720, 0, 2.0);
  const double ascent = 13.0 * 0.75;
  struct Case {
    int row;
    std::vector<std::string> words;
    // Indexes into wordColors. Row 4 begins at 4 and wraps to 0, so the colours cycle through five
    // while the words step by 3 through ten.
    std::vector<int> colours;
  };
  const Case cases[] = {
      // Row 0: indexes 0, 3, 6, 9, colours 0 to 3, four words.
      {0, {"func ", "let ", "return ", "Halvern "}, {0, 1, 2, 3}},
      // Row 4: eight words from index 28 mod 10 = 8 in steps of 3.
      {4, {"struct ", "render( ", "value ", "42 ", "func ", "let ", "return ", "Halvern "}, {4, 0, 1, 2, 3, 4, 0, 1}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.row);
    const double baseline = 60 + 18.0 * c.row + ascent;
    const auto line = canvas.line(baseline, 236);  // from the line number on
    // The extra entry is the line number, which shares the base line with the words.
    ASSERT_EQ(line.size(), c.words.size() + 1);
    char number[16];
    std::snprintf(number, sizeof number, "%4d", c.row + 1);
    EXPECT_EQ(line[0].text, number);
    EXPECT_EQ(line[0].x, 236);
    double x = 284;  // 142s
    for (size_t k = 0; k < c.words.size(); ++k) {
      EXPECT_EQ(line[k + 1].text, c.words[k]);
      EXPECT_EQ(line[k + 1].font, TestPattern::Font::monospace);
      EXPECT_EQ(line[k + 1].x, x);
      EXPECT_EQ(line[k + 1].color, TestPattern::wordColors[c.colours[k]]);
      // Each word starts where the one before it ended: in row 0 at 284, then 309 after "func ",
      // then 329 after "let ".
      x += 5.0 * static_cast<double>(c.words[k].size());
    }
  }
  // The word "frame" in quotation marks, seven characters.
  EXPECT_EQ(TestPattern::words[2], "\"frame\"");
}

TEST(TestPatternTest, NarrowPictureStopsLinesAfterTheMargin) {
  RecordingCanvas canvas;
  // Width 320 at scale 1: the margin is x > 280; words from 142 at 5 px per character.
  TestPattern::draw(canvas, 320, 200, 0, 1.0);
  const auto row4 = canvas.line(30 + 9 * 4 + 6.5 * 0.75, 118);
  ASSERT_GE(row4.size(), 2u);
  double end = row4.back().x + 5.0 * static_cast<double>(row4.back().text.size());
  EXPECT_GT(end, 280);                                 // the last word passed the margin...
  EXPECT_LE(row4.back().x, 280);                       // ...and started before it
  // The words end at 177, 217, 247, 262 and 287, so the fifth, "func ", starts before 280, ends
  // beyond it and closes the line.
  EXPECT_LT(row4.size() - 1, 8u);                      // fewer than the eight words of row 4
}

TEST(TestPatternTest, TypingLineFollowsTheFrameNumber) {
  struct Case {
    int frame;
    size_t letters;
    bool caret;
  };
  // The letters are the frame number modulo 60, and the caret shows in the first 30 frames of each
  // 60: frame 121 gives one letter with a caret.
  const Case cases[] = {{0, 0, true}, {29, 29, true}, {30, 30, false}, {59, 59, false}, {60, 0, true}, {121, 1, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.frame);
    RecordingCanvas canvas;
    TestPattern::draw(canvas, 1280, 720, c.frame, 2.0);
    // The typing line is drawn last, so its text ends the text list and its caret, when there is
    // one, ends the rectangle list.
    const auto& typed = canvas.texts.back();
    EXPECT_EQ(typed.text, "typed: " + std::string(c.letters, 'x'));
    EXPECT_EQ(typed.x, 284);
    EXPECT_EQ(typed.baseline, 384 + 13.0 * 0.75);
    EXPECT_EQ(typed.color, (TestPattern::Color{0.77, 0.10, 0.09}));
    const auto& last = canvas.rects.back();
    const bool caretDrawn = last.color == TestPattern::Color{0, 0, 0};
    EXPECT_EQ(caretDrawn, c.caret);
    if (c.caret) {
      // At frame 29 the text has 7 + 29 = 36 characters, which puts the caret at 284 + 180 = 464.
      EXPECT_EQ(last.x, 284 + 5.0 * static_cast<double>(typed.text.size()));
      EXPECT_EQ(last.y, 384);
      EXPECT_EQ(last.w, 2);
      EXPECT_EQ(last.h, 16);
    }
  }
}

TEST(TestPatternTest, RenderedPictureIsAnArtefactAndRepeatsEvery60Frames) {
  const auto dir = codec_test::artefactDir("test-pattern");
  auto frame0 = TestPattern::makeBuffer(1280, 720);
  auto frame30 = TestPattern::makeBuffer(1280, 720);
  auto frame60 = TestPattern::makeBuffer(1280, 720);
  ASSERT_TRUE(frame0 && frame30 && frame60);
  CairoCanvas::drawTestPattern(*frame0, 0, 2.0);
  CairoCanvas::drawTestPattern(*frame30, 30, 2.0);
  CairoCanvas::drawTestPattern(*frame60, 60, 2.0);

  // Pixels where the layout says: background, title bar, sidebar, its edge, a circle.
  struct Probe {
    const char* name;
    int x, y;
    uint8_t b, g, r;
  };
  const Probe probes[] = {
      {"background", 1200, 700, 247, 247, 247}, {"title bar", 600, 10, 230, 230, 230},
      {"sidebar", 100, 710, 242, 237, 235},     {"sidebar edge", 220, 700, 191, 191, 191},
      {"red circle", 246, 38, 87, 94, 255},
  };
  const PlaneView plane = frame0->plane(0);
  for (const Probe& p : probes) {
    SCOPED_TRACE(p.name);
    // Rows lie `stride` bytes apart, which can be more than 4 × width. A pixel takes four bytes in
    // the order B, G, R, A, so x = 600 is 2400 bytes into its row.
    const uint8_t* px = plane.data + p.y * plane.stride + 4 * p.x;
    EXPECT_NEAR(px[0], p.b, 1);
    EXPECT_NEAR(px[1], p.g, 1);
    EXPECT_NEAR(px[2], p.r, 1);
    EXPECT_EQ(px[3], 255);
  }

  // Frame 60 has the typing line of frame 0, so the bytes must be identical, while frame 30 has 30
  // letters and no caret and must differ.
  EXPECT_EQ(codec_test::packedBgra(*frame0), codec_test::packedBgra(*frame60));
  auto differs = ImageQuality::compare(*frame0, *frame30);
  ASSERT_TRUE(differs.has_value());
  EXPECT_LT(differs->lumaPSNR, 60.0);

  for (auto [name, buffer] : {std::pair{"frame0.png", &*frame0}, std::pair{"frame30.png", &*frame30}}) {
    const PlaneView view = buffer->plane(0);
    // The surface uses the buffer's memory without copying it, so it must be destroyed while the
    // buffer still lives. ARGB32 is a native-endian word, which on a little-endian machine is the
    // byte order probed above.
    cairo_surface_t* surface =
        cairo_image_surface_create_for_data(view.data, CAIRO_FORMAT_ARGB32, view.width, view.height, view.stride);
    EXPECT_EQ(cairo_surface_write_to_png(surface, (dir / name).c_str()), CAIRO_STATUS_SUCCESS);
    cairo_surface_destroy(surface);
  }
}

TEST(TestPatternTest, OddArgumentsDrawNothingOrNoRows) {
  EXPECT_EQ(TestPattern::rows(20, 1.0), 0);  // shorter than the title area
  EXPECT_EQ(TestPattern::rows(720, 0.0), 0);
  RecordingCanvas canvas;
  TestPattern::draw(canvas, 100, 100, 0, 0.0);
  EXPECT_TRUE(canvas.rects.empty());
  // The canvas is used again, so a count of one text also shows that the call with scale 0 drew no
  // text.
  TestPattern::draw(canvas, 100, 10, 5, 1.0);  // no rows: only the fills and the typing line
  EXPECT_EQ(canvas.texts.size(), 1u);
  auto nv12 = PixelBuffer::make(PixelFormat::nv12, 64, 64);
  CairoCanvas::drawTestPattern(*nv12, 0, 1.0);  // not BGRA: untouched
  EXPECT_EQ(nv12->plane(0).data[0], 0);
  EXPECT_FALSE(TestPattern::makeBuffer(0, 10).has_value());
}

}  // namespace
}  // namespace halvern::capture
