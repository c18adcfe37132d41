/*
 * Takes one picture of the X window stack and one of the monitors, then decides for each reported
 * monitor whether the topmost window touching its top band is a strip covering the whole band. The
 * constructor connects once and State keeps the connection and root window for all later queries.
 * Nothing is cached between calls, so every answer costs fresh round trips to the server. A failed
 * connection leaves root at 0, which ok() turns into empty results.
 */
#include "agent/access/linux/GuestStripCheck.hpp"

#include <xcb/randr.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string_view>

namespace halvern::agent::access {

namespace {

struct XcbDisconnect {
  void operator()(xcb_connection_t* c) const { xcb_disconnect(c); }
};
struct FreeDeleter {
  void operator()(void* p) const { std::free(p); }
};
template <class T>
using Reply = std::unique_ptr<T, FreeDeleter>;

// Held in 64 bits so that sums of the server's 16-bit and 32-bit values cannot overflow.
struct Rect {
  int64_t x = 0, y = 0, width = 0, height = 0;
  [[nodiscard]] bool covers(const Rect& r) const {
    return x <= r.x && y <= r.y && x + width >= r.x + r.width && y + height >= r.y + r.height;
  }
  // Edges are half-open: a window starting at x 1920 does not overlap a band that runs from 0 with
  // width 1920.
  [[nodiscard]] bool overlaps(const Rect& r) const {
    return x < r.x + r.width && r.x < x + width && y < r.y + r.height && r.y < y + height;
  }
};

struct Monitor {
  uint32_t id = 0;
  Rect band;
};

// One viewable window as seen by the check: its outer rectangle, and whether it or a direct child
// carries the strip's class.
struct TopLevel {
  Rect area;
  bool strip = false;
};

}  // namespace

struct GuestStripCheck::State {
  std::unique_ptr<xcb_connection_t, XcbDisconnect> xcb;
  xcb_window_t root = 0;

  [[nodiscard]] bool hasClass(xcb_window_t window, std::string_view wanted) const {
    xcb_connection_t* c = xcb.get();
    Reply<xcb_get_property_reply_t> reply(xcb_get_property_reply(
        c, xcb_get_property(c, 0, window, XCB_ATOM_WM_CLASS, XCB_ATOM_STRING, 0, 256), nullptr));
    // A window without the property answers with format 0, so it counts as not being a strip.
    if (!reply || reply->format != 8) return false;
    const auto length = static_cast<size_t>(xcb_get_property_value_length(reply.get()));
    const std::string_view value(static_cast<const char*>(xcb_get_property_value(reply.get())), length);
    // "instance\0class\0": the instance name comes first.
    return value.substr(0, value.find('\0')) == wanted;
  }

  [[nodiscard]] std::vector<xcb_window_t> children(xcb_window_t window) const {
    xcb_connection_t* c = xcb.get();
    Reply<xcb_query_tree_reply_t> tree(xcb_query_tree_reply(c, xcb_query_tree(c, window), nullptr));
    if (!tree) return {};
    const xcb_window_t* list = xcb_query_tree_children(tree.get());
    // The list points into the reply, so it is copied out before the reply is freed. The server
    // lists children bottom to top, which stack() and confirmed() rely on.
    return {list, list + xcb_query_tree_children_length(tree.get())};
  }

  // Viewable top-level windows, bottom of the stack first.
  [[nodiscard]] std::vector<TopLevel> stack(std::string_view stripClass) const {
    xcb_connection_t* c = xcb.get();
    std::vector<TopLevel> out;
    for (const xcb_window_t w : children(root)) {
      Reply<xcb_get_window_attributes_reply_t> attributes(
          xcb_get_window_attributes_reply(c, xcb_get_window_attributes(c, w), nullptr));
      // A window can vanish after the tree was listed; its reply is then null and it is left out.
      if (!attributes || attributes->map_state != XCB_MAP_STATE_VIEWABLE) continue;
      Reply<xcb_get_geometry_reply_t> geometry(xcb_get_geometry_reply(c, xcb_get_geometry(c, w), nullptr));
      if (!geometry) continue;
      const int64_t border = geometry->border_width;
      TopLevel top;
      // X reports the size without the border but the position of the border's outer corner, so a
      // 100 wide window with a border of 2 occupies 104 from x.
      top.area = Rect{geometry->x, geometry->y, geometry->width + 2 * border, geometry->height + 2 * border};
      top.strip = hasClass(w, stripClass);
      if (!top.strip) {
        // The search goes one level down only; a strip nested deeper is treated as an ordinary
        // window.
        const auto inner = children(w);
        top.strip = std::any_of(inner.begin(), inner.end(), [&](xcb_window_t k) { return hasClass(k, stripClass); });
      }
      out.push_back(top);
    }
    return out;
  }

  [[nodiscard]] std::vector<Monitor> monitors(uint32_t bandHeight) const {
    xcb_connection_t* c = xcb.get();
    std::vector<Monitor> out;
    // The 1 asks for active monitors only.
    Reply<xcb_randr_get_monitors_reply_t> reply(
        xcb_randr_get_monitors_reply(c, xcb_randr_get_monitors(c, root, 1), nullptr));
    if (!reply) return out;
    for (auto it = xcb_randr_get_monitors_monitors_iterator(reply.get()); it.rem > 0;
         xcb_randr_monitor_info_next(&it)) {
      const auto* m = it.data;
      // The band never reaches below the monitor, even when bandHeight exceeds the monitor's
      // height.
      out.push_back(Monitor{m->name, Rect{m->x, m->y, m->width, std::min<int64_t>(bandHeight, m->height)}});
    }
    return out;
  }
};

GuestStripCheck::GuestStripCheck(std::string display) : GuestStripCheck(std::move(display), Config{}) {}

GuestStripCheck::GuestStripCheck(std::string display, Config config)
    : state_(std::make_unique<State>()), config_(std::move(config)) {
  state_->xcb.reset(xcb_connect(display.empty() ? nullptr : display.c_str(), nullptr));
  // A failed xcb_connect still returns an object that must be disconnected, so it stays in State,
  // and root stays 0.
  if (xcb_connection_has_error(state_->xcb.get())) return;
  state_->root = xcb_setup_roots_iterator(xcb_get_setup(state_->xcb.get())).data->root;
}

GuestStripCheck::~GuestStripCheck() = default;

bool GuestStripCheck::ok() const { return state_->root != 0 && !xcb_connection_has_error(state_->xcb.get()); }

std::vector<uint32_t> GuestStripCheck::monitors() {
  std::vector<uint32_t> out;
  if (!ok()) return out;
  for (const auto& m : state_->monitors(config_.bandHeight)) out.push_back(m.id);
  return out;
}

std::vector<uint32_t> GuestStripCheck::confirmed(const std::vector<uint32_t>& reported) {
  std::vector<uint32_t> out;
  if (!ok()) return out;
  const auto stack = state_->stack(config_.windowClass);
  for (const auto& monitor : state_->monitors(config_.bandHeight)) {
    // Reported numbers without a matching monitor drop out here, and the result follows RandR
    // order, not the order of the report.
    if (std::find(reported.begin(), reported.end(), monitor.id) == reported.end()) continue;
    // From the top of the stack down: the first window over the band must
    // be a strip that covers all of it.
    for (auto it = stack.rbegin(); it != stack.rend(); ++it) {
      if (!it->area.overlaps(monitor.band)) continue;
      // For a band of 1920 by 4 at the origin, a strip of 1920 by 24 there confirms it. A small
      // window stacked above and touching y 2 is met first and leaves the monitor unconfirmed,
      // whatever lies below.
      if (it->strip && it->area.covers(monitor.band)) out.push_back(monitor.id);
      break;
    }
  }
  return out;
}

}  // namespace halvern::agent::access
