#pragma once

#include <cstdint>
#include <expected>

#include "capture/CaptureError.hpp"
#include "capture/linux/X11Handles.hpp"

namespace halvern::capture::platform {

// Grabs one rectangle of the root window into a shared-memory segment
// (MIT-SHM): the server writes the pixels straight into our memory, 32-bit
// BGRX rows of width × 4 bytes. The segment is marked for removal as soon as
// the server holds it, so it never outlives both sides.
class X11ShmGrabber {
 public:
  // `session` must outlive the grabber.
  static std::expected<X11ShmGrabber, CaptureError> make(const X11Session& session, int x, int y, int width,
                                                        int height);
  X11ShmGrabber(X11ShmGrabber&& other) noexcept;
  X11ShmGrabber& operator=(X11ShmGrabber&&) = delete;
  X11ShmGrabber(const X11ShmGrabber&) = delete;
  ~X11ShmGrabber();

  // The pixels of the rectangle now; valid until the next grab.
  [[nodiscard]] std::expected<const uint8_t*, CaptureError> grab();
  [[nodiscard]] int stride() const { return width_ * 4; }
  [[nodiscard]] int width() const { return width_; }
  [[nodiscard]] int height() const { return height_; }

 private:
  X11ShmGrabber(const X11Session& session, int x, int y, int width, int height)
      : session_(&session), x_(x), y_(y), width_(width), height_(height) {}

  const X11Session* session_;  // not owned
  int x_, y_, width_, height_;
  uint8_t* address_ = nullptr;
  uint32_t segment_ = 0;
};

}  // namespace halvern::capture::platform
