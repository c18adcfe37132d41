/*
 * Asks the X server which monitors make up the screen and where the pointer is, waiting for each
 * reply. listMonitors turns the RandR answers into display descriptions and falls back to a single
 * whole-screen display when RandR yields no usable list. monitorBounds searches that same list, so
 * the ids it accepts are the ones listMonitors hands out. No state is kept between calls.
 */
#include "capture/linux/X11Monitors.hpp"

#include <xcb/randr.h>

#include <string>

namespace halvern::capture::platform {
namespace {

DisplayDescription wholeScreen(const X11Session& session) {
  return DisplayDescription{1, "Screen", 0, 0, session.screen->width_in_pixels, session.screen->height_in_pixels,
                            true};
}

std::string atomName(const X11Session& session, xcb_atom_t atom) {
  XcbReply<xcb_get_atom_name_reply_t> reply(
      xcb_get_atom_name_reply(session.get(), xcb_get_atom_name(session.get(), atom), nullptr));
  if (!reply) return {};
  // The name in an X reply is not NUL-terminated, so the string has to be built from the explicit
  // length.
  return std::string(xcb_get_atom_name_name(reply.get()),
                     static_cast<size_t>(xcb_get_atom_name_name_length(reply.get())));
}

}  // namespace

std::expected<std::vector<DisplayDescription>, CaptureError> listMonitors(const X11Session& session) {
  if (!session.ok()) return std::unexpected(CaptureError::permissionMissing());
  xcb_connection_t* c = session.get();
  XcbReply<xcb_randr_query_version_reply_t> version(
      xcb_randr_query_version_reply(c, xcb_randr_query_version(c, 1, 5), nullptr));
  // GetMonitors exists from RandR 1.5 on: an answer of 1.4 takes the fallback, while 1.5 or 2.0
  // goes on.
  if (!version || version->major_version < 1 || (version->major_version == 1 && version->minor_version < 5)) {
    return std::vector<DisplayDescription>{wholeScreen(session)};
  }
  // The final 1 asks for active monitors only.
  XcbReply<xcb_randr_get_monitors_reply_t> monitors(
      xcb_randr_get_monitors_reply(c, xcb_randr_get_monitors(c, session.root(), 1), nullptr));
  if (!monitors) {
    // A missing reply has two causes: with a dead connection the caller gets an error, with a
    // refused request on a live one the whole screen still serves.
    if (xcb_connection_has_error(c)) return std::unexpected(CaptureError::system("display connection lost"));
    return std::vector<DisplayDescription>{wholeScreen(session)};
  }
  std::vector<DisplayDescription> result;
  bool anyPrimary = false;
  for (auto it = xcb_randr_get_monitors_monitors_iterator(monitors.get()); it.rem > 0;
       xcb_randr_monitor_info_next(&it)) {
    const xcb_randr_monitor_info_t* info = it.data;
    DisplayDescription display;
    display.id = info->name;
    display.name = atomName(session, info->name);
    display.x = info->x;
    display.y = info->y;
    display.pixelWidth = info->width;
    display.pixelHeight = info->height;
    display.isMain = info->primary != 0;
    anyPrimary = anyPrimary || display.isMain;
    result.push_back(std::move(display));
  }
  if (result.empty()) return std::vector<DisplayDescription>{wholeScreen(session)};
  // Keeps a main display in every successful list, even when the server marks no monitor as
  // primary.
  if (!anyPrimary) result.front().isMain = true;
  return result;
}

// Repeats the full listing, including one name request per monitor, so calling it per event costs
// several round trips.
std::optional<ScreenRect> monitorBounds(const X11Session& session, uint32_t displayID) {
  auto monitors = listMonitors(session);
  if (!monitors) return std::nullopt;
  for (const auto& m : *monitors) {
    if (m.id == displayID) {
      return ScreenRect{static_cast<double>(m.x), static_cast<double>(m.y), static_cast<double>(m.pixelWidth),
                        static_cast<double>(m.pixelHeight)};
    }
  }
  return std::nullopt;
}

std::optional<ScreenPoint> pointerOnRoot(const X11Session& session) {
  if (!session.ok()) return std::nullopt;
  xcb_connection_t* c = session.get();
  XcbReply<xcb_query_pointer_reply_t> pointer(xcb_query_pointer_reply(c, xcb_query_pointer(c, session.root()), nullptr));
  if (!pointer) return std::nullopt;
  return ScreenPoint{static_cast<double>(pointer->root_x), static_cast<double>(pointer->root_y)};
}

}  // namespace halvern::capture::platform
