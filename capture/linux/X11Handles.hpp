#pragma once

#include <xcb/xcb.h>

#include <cstdlib>
#include <memory>
#include <string>

namespace halvern::capture::platform {

// RAII for xcb: connections are disconnected, replies and errors freed.
struct XcbConnectionDeleter {
  void operator()(xcb_connection_t* connection) const noexcept { xcb_disconnect(connection); }
};
using XcbConnection = std::unique_ptr<xcb_connection_t, XcbConnectionDeleter>;

struct XcbFreeDeleter {
  void operator()(void* pointer) const noexcept { std::free(pointer); }
};
// A reply, error or event from xcb (all malloc'ed by the library).
template <typename T>
using XcbReply = std::unique_ptr<T, XcbFreeDeleter>;

// An open connection and its first screen. The connection is null (and
// `screen` too) when the display cannot be opened.
struct X11Session {
  XcbConnection connection;
  xcb_screen_t* screen = nullptr;  // owned by the connection's setup data

  // Opens `displayName` ("" means $DISPLAY).
  static X11Session open(const std::string& displayName);
  [[nodiscard]] bool ok() const { return connection && screen; }
  [[nodiscard]] xcb_connection_t* get() const { return connection.get(); }
  [[nodiscard]] xcb_window_t root() const { return screen ? screen->root : 0; }
};

}  // namespace halvern::capture::platform
