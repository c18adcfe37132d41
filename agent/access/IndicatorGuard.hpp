#pragma once

#include <cstdint>
#include <optional>
#include <vector>

namespace halvern::agent::access {

// Keeps a guest's input only while the guest banner is on screen. Fed the
// menu-bar application's banner reports and a tick every 0.25 s, it returns
// what to do: pause or resume the guest's input, open the menu-bar
// application, or end the session when the banner stays away. A plain
// value: no clock (times are seconds from the caller's continuous clock),
// no lock (its owner holds one around each call).
class IndicatorGuard {
 public:
  enum class Action { pauseInput, resumeInput, openMenu, endSession };

  static constexpr double grace = 2.0;           // s missing once it was seen
  static constexpr double startGrace = 5.0;      // s for the first report
  static constexpr double reportLifetime = 2.5;  // s a report counts

  // Arms the guard for a new guest session; the guest's input starts paused.
  void guestStarted(double at);
  void guestEnded();
  // A report of the displays showing the banner (empty: none).
  [[nodiscard]] std::vector<Action> indicator(std::vector<uint32_t> displays, bool menuConnected, double at);
  [[nodiscard]] std::vector<Action> tick(bool menuConnected, double at);
  [[nodiscard]] bool isShown(bool menuConnected, double at) const;

  [[nodiscard]] bool active() const { return active_; }
  [[nodiscard]] const std::vector<uint32_t>& displays() const { return displays_; }
  [[nodiscard]] std::optional<double> missingSince() const { return missingSince_; }

 private:
  [[nodiscard]] std::vector<Action> evaluate(bool menuConnected, double at);

  bool active_ = false;
  std::vector<uint32_t> displays_;
  std::optional<double> reportedAt_;
  bool everShown_ = false;
  std::optional<double> missingSince_;
  bool inputPaused_ = true;
  bool menuOpened_ = false;
};

}  // namespace halvern::agent::access
