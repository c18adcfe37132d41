/*
 * Implements a cancellation flag whose copies share one locked state, with hooks that run on
 * cancel.
 */
#include "peer-net/CancelSignal.hpp"

#include <algorithm>

namespace halvern::peer_net {

CancelSignal::CancelSignal() : state_(std::make_shared<State>()) {}

void CancelSignal::cancel() {
  std::vector<std::pair<uint64_t, std::function<void()>>> hooks;
  {
    std::lock_guard lock(state_->mutex);
    if (state_->cancelled) return;
    state_->cancelled = true;
    // Taking the list out under the lock lets a hook call back into this signal without deadlock.
    // From here on, removeHook can no longer stop these hooks.
    hooks.swap(state_->hooks);
  }
  for (auto& [id, hook] : hooks) hook();
}

bool CancelSignal::isCancelled() const {
  std::lock_guard lock(state_->mutex);
  return state_->cancelled;
}

uint64_t CancelSignal::onCancel(std::function<void()> hook) {
  {
    std::lock_guard lock(state_->mutex);
    if (!state_->cancelled) {
      const uint64_t id = state_->nextId++;
      state_->hooks.emplace_back(id, std::move(hook));
      return id;
    }
  }
  hook();
  // Real ids start at 1, so passing 0 to removeHook removes nothing.
  return 0;
}

void CancelSignal::removeHook(uint64_t id) {
  std::lock_guard lock(state_->mutex);
  std::erase_if(state_->hooks, [id](const auto& entry) { return entry.first == id; });
}

}  // namespace halvern::peer_net
