/*
 * Decides from banner reports and ticks whether a guest's input may run and when the session must
 * end. Both indicator and tick go through evaluate, which returns only the actions due now;
 * guestStarted and guestEnded reset all state.
 */
#include "agent/access/IndicatorGuard.hpp"

namespace halvern::agent::access {

void IndicatorGuard::guestStarted(double at) {
  *this = IndicatorGuard{};
  active_ = true;
  // The banner counts as missing from the start, so startGrace runs even if no report ever comes.
  missingSince_ = at;
}

void IndicatorGuard::guestEnded() { *this = IndicatorGuard{}; }

std::vector<IndicatorGuard::Action> IndicatorGuard::indicator(std::vector<uint32_t> displays, bool menuConnected,
                                                              double at) {
  if (!active_) return {};
  displays_ = std::move(displays);
  reportedAt_ = displays_.empty() ? std::nullopt : std::optional(at);
  return evaluate(menuConnected, at);
}

std::vector<IndicatorGuard::Action> IndicatorGuard::tick(bool menuConnected, double at) {
  if (!active_) return {};
  return evaluate(menuConnected, at);
}

bool IndicatorGuard::isShown(bool menuConnected, double at) const {
  // A report made at 10.0 counts up to and including 12.5, so reports must keep coming.
  return active_ && menuConnected && !displays_.empty() && reportedAt_ && at - *reportedAt_ <= reportLifetime;
}

std::vector<IndicatorGuard::Action> IndicatorGuard::evaluate(bool menuConnected, double at) {
  if (!menuConnected) {
    // A report only counts while the menu-bar application is connected.
    displays_.clear();
    reportedAt_.reset();
  }
  if (isShown(menuConnected, at)) {
    everShown_ = true;
    missingSince_.reset();
    menuOpened_ = false;
    if (!inputPaused_) return {};
    inputPaused_ = false;
    return {Action::resumeInput};
  }
  std::vector<Action> actions;
  if (!inputPaused_) {
    inputPaused_ = true;
    actions.push_back(Action::pauseInput);
  }
  if (!missingSince_) missingSince_ = at;
  if (!menuConnected && !menuOpened_) {
    menuOpened_ = true;
    actions.push_back(Action::openMenu);
  }
  // Started at 100 and never shown, the session ends at 105. If the banner was seen and found
  // missing at 110, it ends at 112. Clearing active_ makes endSession come once.
  const double limit = everShown_ ? grace : startGrace;
  if (at - *missingSince_ >= limit) {
    active_ = false;
    actions.push_back(Action::endSession);
  }
  return actions;
}

}  // namespace halvern::agent::access
