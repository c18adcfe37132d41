#pragma once

#include <atomic>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace halvern::base {

// Starts a piece of work later on another thread; never runs it inside the
// call. Components that need a thread of their own take one of these.
using SpawnFunction = std::function<void(std::function<void()>)>;

// The joinable spawner: each piece of work runs on a thread of its own;
// finished threads are joined when the next work starts, the others when the
// spawner is destroyed. No thread outlives it, so it must outlive everything
// its work touches, and every piece of work must end by itself. Thread-safe;
// work may spawn more work, but must not destroy the spawner.
class ThreadSpawner {
 public:
  ThreadSpawner() = default;
  ~ThreadSpawner();
  ThreadSpawner(const ThreadSpawner&) = delete;
  ThreadSpawner& operator=(const ThreadSpawner&) = delete;

  void spawn(std::function<void()> work);
  // spawn() as a function; the spawner must outlive it.
  [[nodiscard]] SpawnFunction function();
  // Threads started and not joined yet (running or finished).
  [[nodiscard]] size_t unjoined() const;

 private:
  struct Entry {
    std::thread thread;
    std::shared_ptr<std::atomic<bool>> done;
  };

  mutable std::mutex mutex_;
  std::vector<Entry> threads_;
};

}  // namespace halvern::base
