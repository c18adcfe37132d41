/*
 * These tests drive the cursor tracker through a scripted cursor source, so position, visibility,
 * image and sequence number can each be checked without a window system. A test changes the fake's
 * public fields, calls sample(), and compares what comes back with earlier samples. The tracker is
 * given the fake by reference, and later changes to the fake are expected to show in the next
 * sample, so the fake is declared first and outlives it. Two tests leave sampling aside and check
 * PNG encoding and the FNV-1a hash directly.
 */
#include "capture/CursorTracker.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <map>

#include "test-support/ChildProcess.hpp"

namespace halvern::capture {
namespace {

// Answers the tracker's queries from plain fields. Assigning to a field between two samples plays
// the part of the user moving the pointer or an application changing its cursor.
class FakeCursorSystem final : public CursorSystem {
 public:
  std::optional<Point> point = Point{100, 50};
  // Display 2 is 1 point wide and has no height, which exercises the division by the display's
  // size. An id not in the map gives an empty Rect, standing for a display that does not exist.
  std::map<uint32_t, Rect> bounds{{1, {0, 0, 200, 100}}, {2, {200, 0, 1, 0}}};
  std::optional<uint64_t> cursor = 1;
  std::optional<Bitmap> image = arrow(0xff000000);
  // Counts pixel fetches, which lets a test tell an image that was not read from one that was read
  // and found equal.
  int bitmapCalls = 0;

  // Builds a 4 by 4 pixel image at 2 pixels per point. Fifteen pixels take the given colour, so
  // two calls with different colours give different PNG bytes and hashes.
  static Bitmap arrow(uint32_t color) {
    Bitmap b;
    b.width = 4;
    b.height = 4;
    b.hotX = 2;
    b.hotY = 1;
    b.scale = 2;
    b.argb.assign(16, color);
    b.argb[0] = 0x80404040;  // half transparent, premultiplied
    return b;
  }

  std::optional<Point> location() override { return point; }
  Rect displayBounds(uint32_t id) override {
    auto it = bounds.find(id);
    return it == bounds.end() ? Rect{} : it->second;
  }
  std::optional<uint64_t> currentCursor() override { return cursor; }
  std::optional<Bitmap> bitmap() override {
    ++bitmapCalls;
    return image;
  }
};

TEST(CursorTrackerTest, ReportsOnlyWhatChanged) {
  FakeCursorSystem system;
  CursorTracker tracker(1, system);
  auto first = tracker.sample();
  ASSERT_TRUE(first.has_value());
  ASSERT_TRUE(first->newShape.has_value());
  EXPECT_EQ(first->position.seq, 1);
  // Point (100, 50) on a display of 200 by 100 points gives 100 / 200 and 50 / 100, so both are
  // 0.5.
  EXPECT_FLOAT_EQ(first->position.x, 0.5f);
  EXPECT_FLOAT_EQ(first->position.y, 0.5f);
  EXPECT_TRUE(first->position.visible);
  EXPECT_EQ(first->position.shapeHash, first->newShape->hash);
  EXPECT_EQ(first->newShape->hash, CursorTracker::fnv1a(first->newShape->png));
  EXPECT_DOUBLE_EQ(first->newShape->hotX, 1.0);  // 2 pixels at 2 pixels per point
  EXPECT_DOUBLE_EQ(first->newShape->scale, 2.0);

  // At rest with the same image: nothing, and no pixels fetched.
  EXPECT_FALSE(tracker.sample().has_value());
  EXPECT_EQ(system.bitmapCalls, 1);

  // A new image object with the same pixels: no shape, no sample at rest.
  system.cursor = 2;
  EXPECT_FALSE(tracker.sample().has_value());
  // The changed cursor id forces one more fetch. Equal pixels then keep the known shape, and
  // sample() still returns nothing.
  EXPECT_EQ(system.bitmapCalls, 2);

  // Moving: a position with the old hash.
  system.point = CursorSystem::Point{150, 25};
  auto moved = tracker.sample();
  ASSERT_TRUE(moved.has_value());
  EXPECT_FALSE(moved->newShape.has_value());
  // The two empty samples in between used no sequence number, so the receiver sees no gap.
  EXPECT_EQ(moved->position.seq, 2);
  EXPECT_EQ(moved->position.shapeHash, first->newShape->hash);

  // New pixels: a new shape.
  system.cursor = 3;
  system.image = FakeCursorSystem::arrow(0xffffffff);
  auto reshaped = tracker.sample();
  ASSERT_TRUE(reshaped.has_value() && reshaped->newShape.has_value());
  EXPECT_NE(reshaped->newShape->hash, first->newShape->hash);
}

TEST(CursorTrackerTest, ResendShapeRepeatsTheImageWithTheSamePosition) {
  FakeCursorSystem system;
  CursorTracker tracker(1, system);
  auto first = tracker.sample();
  ASSERT_TRUE(first.has_value());
  tracker.resendShape();
  auto again = tracker.sample();
  ASSERT_TRUE(again.has_value());
  ASSERT_TRUE(again->newShape.has_value());
  EXPECT_EQ(*again->newShape, *first->newShape);
  // Nothing moved and no image changed, so the resend request alone produces this sample. It still
  // takes the next sequence number.
  EXPECT_EQ(again->position.seq, first->position.seq + 1);
  EXPECT_EQ(again->position.x, first->position.x);
}

TEST(CursorTrackerTest, SequenceWraps) {
  FakeCursorSystem system;
  CursorTracker tracker(1, system);
  uint16_t last = 0;
  for (int i = 0; i < 65'537; ++i) {
    // The point alternates between x = 0 and x = 1 because a resting pointer would give no sample
    // and end the test at the assertion below.
    system.point = CursorSystem::Point{static_cast<double>(i % 2), 0};
    auto s = tracker.sample();
    ASSERT_TRUE(s.has_value());
    last = s->position.seq;
    // Counting starts at 1, so i = 65,534 carries 65,535. The two remaining rounds carry 0 and 1.
    if (i == 65'534) {
      EXPECT_EQ(last, 65'535);
    }
  }
  EXPECT_EQ(last, 1);  // 65,535 → 0 → 1
}

TEST(CursorTrackerTest, PositionsRelativeToTheTrackedDisplay) {
  struct Case {
    const char* name;
    uint32_t display;
    CursorSystem::Point point;
    float x, y;
    bool visible;
  };
  // A position is the offset from the display's origin divided by its size, and it is not clamped:
  // (300, 50) on display 1 gives 300 / 200 = 1.5. The unknown display has size 0, yet its offsets
  // come back unscaled, as if divided by 1, and are marked not visible.
  const Case cases[] = {
      {"inside", 1, {50, 25}, 0.25f, 0.25f, true},
      {"right of it", 1, {300, 50}, 1.5f, 0.5f, false},
      {"left of and above it", 1, {-20, -10}, -0.1f, -0.1f, false},
      {"a display 1 point wide", 2, {201, 0}, 1.0f, 0.0f, false},
      {"no such display", 9, {30, 40}, 30.0f, 40.0f, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeCursorSystem system;
    system.point = c.point;
    CursorTracker tracker(c.display, system);
    auto s = tracker.sample();
    ASSERT_TRUE(s.has_value());
    EXPECT_FLOAT_EQ(s->position.x, c.x);
    EXPECT_FLOAT_EQ(s->position.y, c.y);
    EXPECT_EQ(s->position.visible, c.visible);
  }
}

TEST(CursorTrackerTest, ImageWithoutBitmapGivesNoShape) {
  FakeCursorSystem system;
  system.image.reset();
  CursorTracker tracker(1, system);
  auto s = tracker.sample();
  ASSERT_TRUE(s.has_value());
  EXPECT_FALSE(s->newShape.has_value());
  // Hash 0 stands for no shape reported so far; the position is still delivered.
  EXPECT_EQ(s->position.shapeHash, 0u);

  system.image = FakeCursorSystem::arrow(0xff00ff00);
  system.cursor = 5;
  auto shaped = tracker.sample();
  ASSERT_TRUE(shaped.has_value() && shaped->newShape.has_value());
  system.image.reset();
  system.cursor = 6;
  // The move guarantees a sample, since the new cursor id has no image to report.
  system.point = CursorSystem::Point{1, 1};
  auto after = tracker.sample();
  ASSERT_TRUE(after.has_value());
  EXPECT_EQ(after->position.shapeHash, shaped->newShape->hash);  // the last reported hash stays
}

TEST(CursorTrackerTest, PngDecodesToTheStraightAlphaPixels) {
  auto shape = CursorTracker::makeShape(FakeCursorSystem::arrow(0xffff0000));
  ASSERT_TRUE(shape.has_value());
  const std::string file = ::testing::TempDir() + "/cursor-" + std::to_string(getpid()) + ".png";
  // The temporary stream is destroyed at the end of this statement, which flushes and closes the
  // file before the decoder opens it.
  std::ofstream(file, std::ios::binary).write(reinterpret_cast<const char*>(shape->png.data()),
                                              static_cast<std::streamsize>(shape->png.size()));
  // ImageMagick as an independent decoder: size, one opaque red pixel, and
  // the half-transparent grey unpremultiplied (0x40 / 0x80 → 0x80).
  test_support::RunOptions options;
  // Keeps the tool's warnings out of the text that is searched below.
  options.captureStderr = false;
  const std::string info =
      test_support::runShell("convert " + file + " -format '%w %h %[pixel:p{1,1}] %[pixel:p{0,0}]' info:-", options)
          .output;
  EXPECT_NE(info.find("4 4 srgba(255,0,0,1)"), std::string::npos) << info;
  // The pattern stops after 0.50 because 0x80 / 0xff is 0.50196, and the number of digits printed
  // may differ.
  EXPECT_NE(info.find("srgba(128,128,128,0.50"), std::string::npos) << info;
  std::remove(file.c_str());

  // A default bitmap has no pixels to encode, so there is no shape.
  EXPECT_FALSE(CursorTracker::makeShape(CursorSystem::Bitmap{}).has_value());
}

TEST(CursorTrackerTest, Fnv1aVectors) {
  struct Case {
    const char* text;
    uint32_t hash;
  };
  // Published FNV-1a 32-bit values.
  for (const Case c : {Case{"", 0x811c9dc5u}, Case{"a", 0xe40c292cu}, Case{"foobar", 0xbf9cf968u}}) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(CursorTracker::fnv1a(base::asBytes(c.text)), c.hash);
  }
}

}  // namespace
}  // namespace halvern::capture
