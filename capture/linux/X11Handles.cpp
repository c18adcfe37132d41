/*
 * Opens an X connection and picks the screen its display name selects, or returns an empty
 * session.
 */
#include "capture/linux/X11Handles.hpp"

namespace halvern::capture::platform {

X11Session X11Session::open(const std::string& displayName) {
  X11Session session;
  int screenNumber = 0;
  XcbConnection connection(xcb_connect(displayName.empty() ? nullptr : displayName.c_str(), &screenNumber));
  if (!connection || xcb_connection_has_error(connection.get())) return session;
  xcb_screen_iterator_t it = xcb_setup_roots_iterator(xcb_get_setup(connection.get()));
  for (int i = 0; it.rem > 0 && i < screenNumber; ++i) xcb_screen_next(&it);
  if (it.rem == 0) return session;
  session.screen = it.data;
  // Moving the handle leaves the connection itself in place, so the screen pointer taken from it
  // stays valid.
  session.connection = std::move(connection);
  return session;
}

}  // namespace halvern::capture::platform
