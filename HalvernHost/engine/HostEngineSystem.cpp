// The machine around the session: display names and permissions.
#include "HalvernHost/engine/HostEngine.hpp"

namespace halvern::halvern_host::engine {

// Without a listScreens function the names already held stay in place.
void HostEngine::refreshDisplayNames() {
  if (environment_.listScreens) {
    DisplayNames::replace(environment_.listScreens());
  }
}

void HostEngine::refreshPermissions() {
  // A source that is not a screen needs no screen permission, and a missing permissions object
  // counts as granted.
  const bool screenRecording =
      !config_.source.isScreen() || !environment_.permissions || environment_.permissions->screenRecording();
  const bool input = !environment_.permissions || environment_.permissions->input();
  // Read under the same lock as the update, so two refreshes running together cannot both see the
  // change from missing to granted and restart the pipeline twice.
  bool missingBefore = false;
  {
    std::lock_guard lock(trackerMutex_);
    missingBefore = !tracker_.screenRecording;
    tracker_.apply(MacStateTracker::Permissions{screenRecording, input});
  }
  // Only a newly granted permission during a session needs a restart. It is posted, so the caller
  // does not wait for it.
  if (missingBefore && screenRecording && current() && environment_.hooks.restartPipeline) {
    std::weak_ptr<HostEngine*> weak = self_;
    environment_.timers->post([weak] {
      if (auto engine = weak.lock(); engine && (*engine)->environment_.hooks.restartPipeline) {
        (*engine)->environment_.hooks.restartPipeline();
      }
    });
  }
}

}  // namespace halvern::halvern_host::engine
