#pragma once

#include <atomic>

namespace halvern::agent::access {

// Whether a guest's input may reach the Mac. The access manager opens it
// when a guest session starts under a usable grant and closes it, before
// anything else, whenever that grant stops being active, so the guest's
// input stops at once even while the engine is still busy ending the
// session. The input path reads it for every guest event. Thread-safe.
class GuestInputFence {
 public:
  [[nodiscard]] bool isOpen() const { return open_.load(std::memory_order_acquire); }
  void open() { open_.store(true, std::memory_order_release); }
  void close() { open_.store(false, std::memory_order_release); }

 private:
  std::atomic<bool> open_{false};
};

}  // namespace halvern::agent::access
