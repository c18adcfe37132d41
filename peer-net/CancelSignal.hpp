#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

namespace halvern::peer_net {

// A task's cancellation flag, shared by copies. Cancelling runs the hooks
// registered so far (once each, outside the lock, on the cancelling thread);
// a hook registered after cancellation runs at once. Hooks must not block.
class CancelSignal {
 public:
  CancelSignal();

  void cancel();
  [[nodiscard]] bool isCancelled() const;

  // Returns an id for removeHook; the hook may run on any thread.
  uint64_t onCancel(std::function<void()> hook);
  void removeHook(uint64_t id);

  friend bool operator==(const CancelSignal& a, const CancelSignal& b) { return a.state_ == b.state_; }

 private:
  struct State {
    mutable std::mutex mutex;
    bool cancelled = false;
    uint64_t nextId = 1;
    std::vector<std::pair<uint64_t, std::function<void()>>> hooks;
  };
  std::shared_ptr<State> state_;
};

}  // namespace halvern::peer_net
