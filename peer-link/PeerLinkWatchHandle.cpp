/*
 * Shares one stop function among all copies of a handle, so whichever copy stops first uses it up.
 */
#include "peer-link/PeerLinkWatchHandle.hpp"

#include <mutex>

namespace halvern::peer_link {

struct PeerLinkWatchHandle::State {
  std::mutex mu;
  std::function<void()> stop;
};

PeerLinkWatchHandle::PeerLinkWatchHandle(std::function<void()> stop)
    : state_(std::make_shared<State>()) {
  state_->stop = std::move(stop);
}

void PeerLinkWatchHandle::stop() {
  if (!state_) return;
  std::function<void()> stop;
  {
    std::lock_guard lock(state_->mu);
    stop = std::move(state_->stop);
    state_->stop = nullptr;
  }
  // Runs unlocked, so a stop function that calls stop() again finds nothing instead of
  // deadlocking.
  if (stop) stop();
}

}  // namespace halvern::peer_link
