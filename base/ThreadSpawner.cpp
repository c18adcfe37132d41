/*
 * Runs each piece of work on its own thread and keeps the thread in a list until it is joined. A
 * finished thread raises its done flag, the next spawn() takes flagged entries off the list, and
 * the destructor joins the rest. The mutex guards the list and is released before any join.
 */
#include "base/ThreadSpawner.hpp"

#include <utility>

namespace halvern::base {

ThreadSpawner::~ThreadSpawner() {
  // Joined outside the lock: running work may still spawn.
  for (;;) {
    // A thread being joined may add new entries meanwhile, so the list is taken again until it
    // comes back empty.
    std::vector<Entry> all;
    {
      std::lock_guard lock(mutex_);
      all.swap(threads_);
    }
    if (all.empty()) return;
    for (auto& entry : all) entry.thread.join();
  }
}

void ThreadSpawner::spawn(std::function<void()> work) {
  std::vector<Entry> finished;
  {
    std::lock_guard lock(mutex_);
    std::erase_if(threads_, [&](Entry& entry) {
      if (!entry.done->load(std::memory_order_acquire)) return false;
      // Destroying a joinable std::thread terminates the process, so the thread is moved out
      // before its entry is erased.
      finished.push_back(std::move(entry));
      return true;
    });
    auto done = std::make_shared<std::atomic<bool>>(false);
    threads_.push_back(Entry{std::thread([work = std::move(work), done] {
                               work();
                               done->store(true, std::memory_order_release);
                             }),
                             done});
  }
  // Their work has returned; joining only waits for the thread to exit.
  for (auto& entry : finished) entry.thread.join();
}

SpawnFunction ThreadSpawner::function() {
  return [this](std::function<void()> work) { spawn(std::move(work)); };
}

size_t ThreadSpawner::unjoined() const {
  std::lock_guard lock(mutex_);
  return threads_.size();
}

}  // namespace halvern::base
