#pragma once

#include <cstdint>
#include <optional>

#include "base/Bytes.hpp"
#include "capture/CursorSystem.hpp"
#include "viewer-protocol/CursorPosition.hpp"
#include "viewer-protocol/CursorShape.hpp"

namespace halvern::capture {

// Produces what a viewer needs to draw the cursor of one display itself:
// each sample() reads the pointer and the cursor image and returns what the
// viewer has not yet been told, or nothing. No lock: one thread calls it.
// `system` must outlive the tracker.
class CursorTracker {
 public:
  // The cursor image as sent to the viewer.
  using Shape = viewer_protocol::CursorShape;

  struct Sample {
    viewer_protocol::CursorPosition position;
    std::optional<Shape> newShape;  // only when the image changed
    bool operator==(const Sample&) const = default;
  };

  CursorTracker(uint32_t displayID, CursorSystem& system) : displayID_(displayID), system_(&system) {}

  // Changes only the frame of reference of later positions.
  void setDisplay(uint32_t displayID) { displayID_ = displayID; }
  [[nodiscard]] uint32_t displayID() const { return displayID_; }

  // The next sample carries the image again.
  void resendShape() {
    lastShapeHash_.reset();
    lastImage_.reset();
  }

  [[nodiscard]] std::optional<Sample> sample();

  // The shape of a bitmap: PNG, FNV-1a hash, hot spot in points. Nothing
  // when the bitmap is empty or cannot be encoded.
  [[nodiscard]] static std::optional<Shape> makeShape(const CursorSystem::Bitmap& bitmap);
  [[nodiscard]] static uint32_t fnv1a(base::ByteView bytes);

 private:
  uint32_t displayID_;
  CursorSystem* system_;  // not owned
  uint16_t seq_ = 0;
  std::optional<uint32_t> lastShapeHash_;
  std::optional<uint64_t> lastImage_;
  std::optional<CursorSystem::Point> lastPoint_;
};

}  // namespace halvern::capture
