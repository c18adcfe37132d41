/*
 * Folds events about the machine into raw flags and derives from them the state that viewers see.
 * apply compares the derived state before and after an event, so a change hidden by a stronger
 * condition returns false, such as a display falling asleep behind a locked screen while capture
 * is running.
 */
#include "HalvernHost/engine/MacStateTracker.hpp"

namespace halvern::halvern_host::engine {

viewer_protocol::MacState MacStateTracker::state() const {
  using viewer_protocol::MacState;
  MacState result;
  result.session = onConsole ? MacState::Session::consoleUser : MacState::Session::fastUserSwitching;
  // A locked screen outranks a sleeping display.
  result.screen = locked ? MacState::Screen::locked
                         : (displayAsleep ? MacState::Screen::displayAsleep : MacState::Screen::awake);
  // A missing permission outranks a failed capture, and a failure counts as stalled only while the
  // display is awake.
  if (!screenRecording) {
    result.capture = MacState::Capture::permissionMissing;
  } else if (capture == CaptureOutcome::failed && !displayAsleep) {
    result.capture = MacState::Capture::stalled;
  } else {
    result.capture = MacState::Capture::ok;
  }
  result.input = input ? MacState::Input::ok : MacState::Input::viewOnly;
  result.pendingRestart = false;
  return result;
}

bool MacStateTracker::apply(const Event& event) {
  const auto before = state();
  struct Visitor {
    MacStateTracker& self;
    void operator()(const DisplayAsleep& e) const { self.displayAsleep = e.value; }
    void operator()(const ScreenLocked& e) const { self.locked = e.value; }
    void operator()(const OnConsole& e) const { self.onConsole = e.value; }
    void operator()(const Capture& e) const { self.capture = e.value; }
    void operator()(const Permissions& e) const {
      self.screenRecording = e.screenRecording;
      self.input = e.input;
    }
  };
  // A new Event alternative needs its own overload in Visitor, or this does not compile.
  std::visit(Visitor{*this}, event);
  return state() != before;
}

}  // namespace halvern::halvern_host::engine
