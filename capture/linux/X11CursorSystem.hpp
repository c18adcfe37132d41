#pragma once

#include <mutex>
#include <optional>
#include <string>

#include "capture/CursorSystem.hpp"
#include "capture/linux/X11Handles.hpp"

namespace halvern::capture::platform {

// The pointer and cursor image of an X server: the pointer from
// QueryPointer on the root window, monitor bounds from RandR, the image
// through XFixes. XFixes cursor-notify events carry the serial of each new
// cursor, so a still cursor costs no image transfer; the pixels are fetched
// only when asked for.
class X11CursorSystem final : public CursorSystem {
 public:
  // "" means $DISPLAY. Without a display every query answers "nothing".
  explicit X11CursorSystem(const std::string& displayName = {});

  [[nodiscard]] std::optional<Point> location() override;
  [[nodiscard]] Rect displayBounds(uint32_t displayID) override;
  [[nodiscard]] std::optional<uint64_t> currentCursor() override;
  [[nodiscard]] std::optional<Bitmap> bitmap() override;

 private:
  std::mutex mutex_;  // the tracker is single-threaded; this guards odd callers
  X11Session session_;
  bool xfixes_ = false;
  uint8_t xfixesEvent_ = 0;
  std::optional<uint64_t> serial_;
};

}  // namespace halvern::capture::platform
