/*
 * Answers pointer, monitor and cursor queries over one X connection opened by the constructor. The
 * constructor also subscribes to cursor changes; currentCursor() later drains those events to find
 * the newest serial, and bitmap() fetches the pixels in a separate round trip. Each query holds
 * the mutex, since all of them share the connection. Without XFixes the two cursor image queries
 * return nothing.
 */
#include "capture/linux/X11CursorSystem.hpp"

#include <xcb/xfixes.h>

#include "capture/linux/X11Monitors.hpp"

namespace halvern::capture::platform {

X11CursorSystem::X11CursorSystem(const std::string& displayName) : session_(X11Session::open(displayName)) {
  if (!session_.ok()) return;
  xcb_connection_t* c = session_.get();
  const xcb_query_extension_reply_t* extension = xcb_get_extension_data(c, &xcb_xfixes_id);
  if (!extension || !extension->present) return;
  // XFixes requires the version handshake before any other request.
  XcbReply<xcb_xfixes_query_version_reply_t> version(
      xcb_xfixes_query_version_reply(c, xcb_xfixes_query_version(c, 4, 0), nullptr));
  if (!version || version->major_version < 1) return;
  xfixes_ = true;
  xfixesEvent_ = extension->first_event;
  xcb_xfixes_select_cursor_input(c, session_.root(), XCB_XFIXES_CURSOR_NOTIFY_MASK_DISPLAY_CURSOR);
  // No reply is awaited after the subscription, so it has to be pushed out of the output buffer
  // here.
  xcb_flush(c);
}

std::optional<CursorSystem::Point> X11CursorSystem::location() {
  std::lock_guard lock(mutex_);
  return pointerOnRoot(session_);
}

CursorSystem::Rect X11CursorSystem::displayBounds(uint32_t displayID) {
  std::lock_guard lock(mutex_);
  return monitorBounds(session_, displayID).value_or(Rect{});
}

std::optional<uint64_t> X11CursorSystem::currentCursor() {
  std::lock_guard lock(mutex_);
  if (!xfixes_) return std::nullopt;
  xcb_connection_t* c = session_.get();
  while (XcbReply<xcb_generic_event_t> event{xcb_poll_for_event(c)}) {
    // The top bit only marks events sent by another client, so it is masked off. Extension event
    // codes count from a base the server assigns, hence the stored first event.
    if ((event->response_type & 0x7f) != xfixesEvent_ + XCB_XFIXES_CURSOR_NOTIFY) continue;
    // The last event wins: several changes between two calls collapse into the newest serial.
    serial_ = reinterpret_cast<const xcb_xfixes_cursor_notify_event_t*>(event.get())->cursor_serial;
  }
  if (!serial_) {
    // No change seen yet: learn the current serial once.
    XcbReply<xcb_xfixes_get_cursor_image_reply_t> image(
        xcb_xfixes_get_cursor_image_reply(c, xcb_xfixes_get_cursor_image(c), nullptr));
    if (!image) return std::nullopt;
    serial_ = image->cursor_serial;
  }
  return serial_;
}

std::optional<CursorSystem::Bitmap> X11CursorSystem::bitmap() {
  std::lock_guard lock(mutex_);
  if (!xfixes_) return std::nullopt;
  xcb_connection_t* c = session_.get();
  XcbReply<xcb_xfixes_get_cursor_image_reply_t> image(
      xcb_xfixes_get_cursor_image_reply(c, xcb_xfixes_get_cursor_image(c), nullptr));
  if (!image || image->width == 0 || image->height == 0) return std::nullopt;
  const int count = xcb_xfixes_get_cursor_image_cursor_image_length(image.get());
  // The copy below relies on this count; a 24 by 24 cursor must bring exactly 576 pixels.
  if (count != image->width * image->height) return std::nullopt;
  const uint32_t* pixels = xcb_xfixes_get_cursor_image_cursor_image(image.get());
  Bitmap bitmap;
  bitmap.width = image->width;
  bitmap.height = image->height;
  bitmap.hotX = image->xhot;
  bitmap.hotY = image->yhot;
  bitmap.scale = 1;  // X has no points: one pixel per point
  // XFixes sends one 32-bit ARGB word per pixel with premultiplied alpha. The words are copied
  // because the reply is freed on return.
  bitmap.argb.assign(pixels, pixels + count);
  return bitmap;
}

}  // namespace halvern::capture::platform
