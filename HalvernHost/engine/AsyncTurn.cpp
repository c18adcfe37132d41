/*
 * Implements the turn as a ticket queue: each caller draws a number and sleeps until serving_
 * reaches it.
 */
#include "HalvernHost/engine/AsyncTurn.hpp"

namespace halvern::halvern_host::engine {

void AsyncTurn::acquire() {
  std::unique_lock lock(mutex_);
  const uint64_t ticket = nextTicket_++;
  turn_.wait(lock, [&] { return serving_ == ticket; });
}

void AsyncTurn::release() {
  {
    std::lock_guard lock(mutex_);
    ++serving_;
  }
  // Wakes everyone, since only the waiter with the matching ticket can go on.
  turn_.notify_all();
}

bool AsyncTurn::held() const {
  std::lock_guard lock(mutex_);
  return serving_ != nextTicket_;
}

}  // namespace halvern::halvern_host::engine
