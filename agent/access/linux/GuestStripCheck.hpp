#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace halvern::agent::access {

// Checks on the X server what the menu-bar application says about the
// guest strip: of the displays it reports, the ones whose top edge a strip
// window really covers (viewable, the monitor's full width, and no other
// viewable window stacked above it over that band). Displays are RandR
// monitors, numbered by their name atoms as the capture module numbers
// them. Strip windows are told by their WM_CLASS instance name, on the
// top-level window or its direct child (a window manager's frame).
// Any failure confirms nothing, so the guard then holds the guest's input.
// Not thread-safe: one owner.
class GuestStripCheck {
 public:
  struct Config {
    std::string windowClass = "halvern-guest-strip";
    uint32_t bandHeight = 4;  // pixels of each monitor's top edge to cover
  };

  // `display`: an X display name; empty means $DISPLAY.
  explicit GuestStripCheck(std::string display = "");
  GuestStripCheck(std::string display, Config config);
  ~GuestStripCheck();
  GuestStripCheck(const GuestStripCheck&) = delete;
  GuestStripCheck& operator=(const GuestStripCheck&) = delete;

  [[nodiscard]] bool ok() const;
  [[nodiscard]] std::vector<uint32_t> confirmed(const std::vector<uint32_t>& reported);
  // Every monitor's number, in RandR order.
  [[nodiscard]] std::vector<uint32_t> monitors();

 private:
  struct State;
  std::unique_ptr<State> state_;
  Config config_;
};

}  // namespace halvern::agent::access
