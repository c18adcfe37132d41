#pragma once

#include <atomic>
#include <cstdint>

namespace halvern::agent::access {

// Whether a guest's input may reach the Mac right now; the input path asks
// allows() for every guest event, so a closed fence stops the guest at once
// even while the engine is still busy ending the session. Three things can
// stop it:
// - the grant: the access manager opens the fence when a guest session
//   starts under a usable grant and closes it whenever no grant is active;
// - the banner: the runtime pauses it while the guest strip is not shown;
// - the local user: each local event holds it for a moment.
// Times are µs of the continuous clock. Thread-safe, lock-free.
class GuestInputFence {
 public:
  [[nodiscard]] bool isOpen() const { return open_.load(std::memory_order_acquire); }
  void open() { open_.store(true, std::memory_order_release); }
  void close() { open_.store(false, std::memory_order_release); }

  void setPaused(bool paused) { paused_.store(paused, std::memory_order_release); }
  [[nodiscard]] bool isPaused() const { return paused_.load(std::memory_order_acquire); }

  // Holds input until `untilMicros`; an earlier hold never shortens a later one.
  void holdUntil(uint64_t untilMicros) {
    uint64_t current = holdUntil_.load(std::memory_order_relaxed);
    while (current < untilMicros &&
           !holdUntil_.compare_exchange_weak(current, untilMicros, std::memory_order_acq_rel)) {
    }
  }

  [[nodiscard]] bool allows(uint64_t nowMicros) const {
    return isOpen() && !isPaused() && nowMicros >= holdUntil_.load(std::memory_order_acquire);
  }

 private:
  std::atomic<bool> open_{false};
  std::atomic<bool> paused_{false};
  std::atomic<uint64_t> holdUntil_{0};
};

}  // namespace halvern::agent::access
