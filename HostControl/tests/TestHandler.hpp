/*
 * Records requests under a mutex and answers them at once or keeps their callbacks, so a test can
 * look at and finish them from another thread.
 */
#pragma once

#include <atomic>
#include <functional>
#include <mutex>
#include <vector>

#include "HostControl/AgentModel.hpp"
#include "HostControl/ControlHandler.hpp"

namespace halvern::host_control::testing {

// A handler with a fixed snapshot that answers `ok`, or holds every request
// unanswered when `answer` is false.
class TestHandler final : public ControlHandler {
 public:
  // With `answer` set, the callback runs while the mutex is held, so it must not call back into a
  // method here that locks: the mutex is not recursive.
  void handle(ControlRequest request, std::function<void(ControlResult)> done) override {
    std::lock_guard lock(mutex_);
    requests.push_back(std::move(request));
    if (answer) {
      done(ControlResult::ok());
    } else {
      held.push_back(std::move(done));
    }
  }
  HostSnapshot currentSnapshot() override {
    std::lock_guard lock(mutex_);
    return snapshot;
  }
  void clientDidConnect() override { ++connects; }

  size_t requestCount() {
    std::lock_guard lock(mutex_);
    return requests.size();
  }
  // Moving the list out leaves it empty, so each callback is handed over once and the caller runs
  // it without the lock.
  std::vector<std::function<void(ControlResult)>> takeHeld() {
    std::lock_guard lock(mutex_);
    return std::move(held);
  }

  std::mutex mutex_;
  HostSnapshot snapshot = AgentModel("9.1 (test)", "Test Mac", false, std::nullopt).snapshot();
  std::vector<ControlRequest> requests;
  std::vector<std::function<void(ControlResult)>> held;
  bool answer = true;
  std::atomic<int> connects{0};
};

}  // namespace halvern::host_control::testing
