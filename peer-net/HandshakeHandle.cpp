/*
 * Settles the race between cancelling and connecting: the mutex guards the flag and the session,
 * and whoever moves the session out under it does the closing.
 */
#include "peer-net/HandshakeHandle.hpp"

namespace halvern::peer_net {

using viewer_protocol::SessionEndReason;

void HandshakeHandle::cancel() {
  std::shared_ptr<HalvernSession> session;
  {
    std::lock_guard lock(mutex_);
    cancelled_ = true;
    session = std::move(session_);
  }
  if (session) session->close(SessionEndReason::user);
}

bool HandshakeHandle::isCancelled() const {
  std::lock_guard lock(mutex_);
  return cancelled_;
}

bool HandshakeHandle::attach(std::shared_ptr<HalvernSession> session) {
  {
    std::lock_guard lock(mutex_);
    if (cancelled_) return false;
    session_ = std::move(session);
  }
  if (!mayProceed_ || mayProceed_()) return true;
  std::shared_ptr<HalvernSession> taken;
  {
    std::lock_guard lock(mutex_);
    cancelled_ = true;
    // Empty when cancel() ran during mayProceed_ and already took the session, so it is not closed
    // twice.
    taken = std::move(session_);
  }
  if (taken) taken->close(SessionEndReason::user);
  return false;
}

}  // namespace halvern::peer_net
