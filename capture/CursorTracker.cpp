/*
 * Compares the pointer and cursor image with what was last reported and builds a sample only when
 * one differs. A new image goes through makeShape(), whose hash of the PNG bytes decides whether
 * the shape is sent and then ties later positions to it.
 */
#include "capture/CursorTracker.hpp"

#include "capture/detail/CursorPng.hpp"

namespace halvern::capture {

uint32_t CursorTracker::fnv1a(base::ByteView bytes) {
  uint32_t hash = 2166136261u;
  for (uint8_t byte : bytes) {
    hash ^= byte;
    hash *= 16777619u;
  }
  return hash;
}

std::optional<CursorTracker::Shape> CursorTracker::makeShape(const CursorSystem::Bitmap& bitmap) {
  auto png = detail::encodeArgbPng(bitmap.width, bitmap.height, bitmap.argb);
  if (!png) return std::nullopt;
  // A scale of zero or less counts as 1, which keeps the divisions valid; a hot spot at pixel 12
  // with scale 2 lands at point 6.
  const double scale = bitmap.scale > 0 ? bitmap.scale : 1.0;
  Shape shape;
  shape.hash = fnv1a(*png);
  shape.png = std::move(*png);
  shape.hotX = bitmap.hotX / scale;
  shape.hotY = bitmap.hotY / scale;
  shape.scale = scale;
  return shape;
}

std::optional<CursorTracker::Sample> CursorTracker::sample() {
  const CursorSystem::Point location = system_->location().value_or(CursorSystem::Point{});
  const CursorSystem::Rect bounds = system_->displayBounds(displayID_);
  // Right and bottom edges are excluded, so the all-zero bounds of an unknown display contain no
  // point.
  const bool on = location.x >= bounds.x && location.x < bounds.x + bounds.width && location.y >= bounds.y &&
                  location.y < bounds.y + bounds.height;

  std::optional<Shape> newShape;
  if (auto image = system_->currentCursor()) {
    // Without a shape hash the image is read again even if its identity is the same, as after
    // resendShape().
    const bool unchanged = lastImage_ && *lastImage_ == *image && lastShapeHash_;
    if (!unchanged) {
      lastImage_ = *image;
      if (auto bitmap = system_->bitmap()) {
        if (auto shape = makeShape(*bitmap); shape && (!lastShapeHash_ || *lastShapeHash_ != shape->hash)) {
          lastShapeHash_ = shape->hash;
          newShape = std::move(shape);
        }
      }
    }
  }

  if (!newShape && lastPoint_ && *lastPoint_ == location) return std::nullopt;
  lastPoint_ = location;
  ++seq_;
  const double w = bounds.width <= 1 ? 1 : bounds.width;
  const double h = bounds.height <= 1 ? 1 : bounds.height;
  Sample result;
  result.position.seq = seq_;
  // With bounds.x 1,920 and width 1,920, a pointer at 2,400 gives 0.25; off the display the value
  // can leave 0 to 1.
  result.position.x = static_cast<float>((location.x - bounds.x) / w);
  result.position.y = static_cast<float>((location.y - bounds.y) / h);
  result.position.shapeHash = lastShapeHash_.value_or(0);
  result.position.visible = on;
  result.newShape = std::move(newShape);
  return result;
}

}  // namespace halvern::capture
