/*
 * Asks an X server over XCB which outputs are lit and turns each into a display record.
 * readDisplays connects, checks for RandR 1.3, finds the screen's root window, fetches the
 * resources once and then queries each output and its CRTC in turn. Each request waits for its
 * reply before the next is sent, and a null reply leads to a skip or an early return. Owning
 * pointers hold the connection and the replies, so those early exits release them.
 */
#include "agent/services/linux/RandrDisplays.hpp"

#include <xcb/randr.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdlib>
#include <memory>

namespace halvern::agent::services::randr {
namespace {

// xcb_connect returns an object even when connecting fails, and that object must go through
// xcb_disconnect as well.
struct ConnectionCloser {
  void operator()(xcb_connection_t* c) const { xcb_disconnect(c); }
};
using Connection = std::unique_ptr<xcb_connection_t, ConnectionCloser>;

// XCB allocates replies with malloc and leaves them to the caller, so they need free, not delete.
struct FreeReply {
  void operator()(void* reply) const { std::free(reply); }
};
template <typename T>
using Reply = std::unique_ptr<T, FreeReply>;

bool hasRandr(xcb_connection_t* c) {
  // This data is cached in the connection and belongs to it, so it is not wrapped in a Reply.
  const auto* ext = xcb_get_extension_data(c, &xcb_randr_id);
  if (ext == nullptr || ext->present == 0) return false;
  // RandR 1.3 brought both the "current resources" and the "primary output" requests used below.
  Reply<xcb_randr_query_version_reply_t> version(
      xcb_randr_query_version_reply(c, xcb_randr_query_version(c, 1, 3), nullptr));
  return version && (version->major_version > 1 || version->minor_version >= 3);
}

// The primary output first, then the others in the server's order.
std::vector<xcb_randr_output_t> orderedOutputs(xcb_connection_t* c, xcb_window_t root,
                                               const xcb_randr_get_screen_resources_current_reply_t* res) {
  const auto* outputs = xcb_randr_get_screen_resources_current_outputs(res);
  std::vector<xcb_randr_output_t> ordered(outputs, outputs + xcb_randr_get_screen_resources_current_outputs_length(res));
  Reply<xcb_randr_get_output_primary_reply_t> primary(
      xcb_randr_get_output_primary_reply(c, xcb_randr_get_output_primary(c, root), nullptr));
  if (primary && primary->output != XCB_NONE) {
    const auto it = std::find(ordered.begin(), ordered.end(), primary->output);
    // Moves the primary to the front and shifts those before it by one: A, B, C with C primary
    // becomes C, A, B.
    if (it != ordered.end()) std::rotate(ordered.begin(), it, it + 1);
  }
  return ordered;
}

}  // namespace

// Pixels per second divided by pixels per frame: 148,500,000 / (2200 * 1125) = 60. Interlaced,
// 74,250,000 / (2200 * 562.5) is 60 as well. The product is taken in double, so large totals
// cannot overflow 32 bits.
int64_t refreshHz(uint32_t dotClock, uint32_t hTotal, uint32_t vTotal, bool interlaced, bool doubleScan) {
  if (dotClock == 0 || hTotal == 0 || vTotal == 0) return 0;
  double lines = static_cast<double>(vTotal);
  if (doubleScan) lines *= 2;
  if (interlaced) lines /= 2;
  return static_cast<int64_t>(std::round(static_cast<double>(dotClock) / (static_cast<double>(hTotal) * lines)));
}

bool isBuiltInConnector(std::string_view name) {
  std::string upper;
  // toupper is undefined for negative values, which a plain char can hold, hence the cast to
  // unsigned char.
  for (const char ch : name) upper.push_back(static_cast<char>(std::toupper(static_cast<unsigned char>(ch))));
  return upper.starts_with("EDP") || upper.starts_with("LVDS") || upper.starts_with("DSI");
}

std::vector<HardwareReport::Display> readDisplays(const std::string& display) {
  std::vector<HardwareReport::Display> found;
  int screenNumber = 0;
  Connection c(xcb_connect(display.empty() ? nullptr : display.c_str(), &screenNumber));
  if (!c || xcb_connection_has_error(c.get()) != 0 || !hasRandr(c.get())) return found;
  auto screens = xcb_setup_roots_iterator(xcb_get_setup(c.get()));
  // The number comes from the display string: ":0.1" gives 1, so one step is taken from the first
  // screen.
  for (int i = 0; i < screenNumber && screens.rem > 0; ++i) xcb_screen_next(&screens);
  if (screens.rem <= 0) return found;
  const xcb_window_t root = screens.data->root;
  Reply<xcb_randr_get_screen_resources_current_reply_t> res(xcb_randr_get_screen_resources_current_reply(
      c.get(), xcb_randr_get_screen_resources_current(c.get(), root), nullptr));
  if (!res) return found;
  const auto* modes = xcb_randr_get_screen_resources_current_modes(res.get());
  const int modeCount = xcb_randr_get_screen_resources_current_modes_length(res.get());
  for (const auto output : orderedOutputs(c.get(), root, res.get())) {
    // Counts displays kept, so skipped outputs do not use up the limit.
    if (found.size() >= maxDisplays) break;
    Reply<xcb_randr_get_output_info_reply_t> info(xcb_randr_get_output_info_reply(
        c.get(), xcb_randr_get_output_info(c.get(), output, res->config_timestamp), nullptr));
    // A monitor can be plugged in yet switched off; it then has no CRTC and is left out.
    if (!info || info->connection != XCB_RANDR_CONNECTION_CONNECTED || info->crtc == XCB_NONE) continue;
    Reply<xcb_randr_get_crtc_info_reply_t> crtc(xcb_randr_get_crtc_info_reply(
        c.get(), xcb_randr_get_crtc_info(c.get(), info->crtc, res->config_timestamp), nullptr));
    if (!crtc || crtc->mode == XCB_NONE || crtc->width == 0 || crtc->height == 0) continue;
    HardwareReport::Display d;
    // The CRTC's size already includes rotation, which the mode's own size does not.
    d.width = crtc->width;
    d.height = crtc->height;
    for (int m = 0; m < modeCount; ++m) {
      if (modes[m].id != crtc->mode) continue;
      d.refreshHz = refreshHz(modes[m].dot_clock, modes[m].htotal, modes[m].vtotal,
                              (modes[m].mode_flags & XCB_RANDR_MODE_FLAG_INTERLACE) != 0,
                              (modes[m].mode_flags & XCB_RANDR_MODE_FLAG_DOUBLE_SCAN) != 0);
      break;
    }
    // The name lies inside the reply without a terminating zero, so its length must be passed and
    // info must still be alive.
    const auto* name = reinterpret_cast<const char*>(xcb_randr_get_output_info_name(info.get()));
    d.builtIn = isBuiltInConnector(
        std::string_view(name, static_cast<size_t>(xcb_randr_get_output_info_name_length(info.get()))));
    found.push_back(d);
  }
  return found;
}

}  // namespace halvern::agent::services::randr
