/*
 * Simulates repeating timers on a clock that moves when told to. repeat() stores an entry and
 * returns a handle that can withdraw it; advanceTo() picks the earliest due entry, moves the clock
 * there and runs its handler on the calling thread, until nothing is due. mutex_ guards the
 * containers and is free while handlers run, so they can make or cancel timers.
 */
#include "HalvernHost/engine/TimerService.hpp"

#include <algorithm>
#include <limits>
#include <vector>

namespace halvern::halvern_host::engine {

struct ManualTimerService::Entry {
  uint64_t due = 0;
  uint64_t interval = 1;
  std::function<void()> handler;
  std::atomic<bool> cancelled{false};
};

class ManualTimerService::Handle final : public TimerHandle {
 public:
  Handle(std::weak_ptr<ManualTimerService*> service, std::shared_ptr<Entry> entry, uint64_t id)
      : service_(std::move(service)), entry_(std::move(entry)), id_(id) {}
  ~Handle() override { cancel(); }
  void cancel() override {
    // The exchange lets one caller through, so destroying a cancelled handle does nothing more.
    if (entry_->cancelled.exchange(true)) {
      return;
    }
    // Fails once the service is gone, so a handle may outlive it.
    if (auto service = service_.lock()) {
      (*service)->remove(id_);
    }
  }

 private:
  std::weak_ptr<ManualTimerService*> service_;
  std::shared_ptr<Entry> entry_;
  uint64_t id_;
};

ManualTimerService::~ManualTimerService() { self_.reset(); }

std::unique_ptr<TimerHandle> ManualTimerService::repeat(uint64_t firstMicros, uint64_t intervalMicros,
                                                        std::function<void()> handler) {
  auto entry = std::make_shared<Entry>();
  entry->due = firstMicros;
  // With an interval of 0 the entry would stay due at the same time and advanceTo() would not end.
  entry->interval = std::max<uint64_t>(intervalMicros, 1);
  entry->handler = std::move(handler);
  std::lock_guard lock(mutex_);
  const uint64_t id = nextID_++;
  entries_.emplace(id, entry);
  return std::make_unique<Handle>(self_, entry, id);
}

int64_t ManualTimerService::liveTimers() const {
  std::lock_guard lock(mutex_);
  return static_cast<int64_t>(entries_.size());
}

void ManualTimerService::remove(uint64_t id) {
  // Dropping the handler may destroy captured objects, whose destructors may cancel timers and
  // need mutex_.
  std::shared_ptr<Entry> gone;  // released after the lock
  std::lock_guard lock(mutex_);
  if (auto it = entries_.find(id); it != entries_.end()) {
    gone = std::move(it->second);
    entries_.erase(it);
  }
}

void ManualTimerService::post(std::function<void()> work) {
  std::lock_guard lock(mutex_);
  posted_.push_back(std::move(work));
}

void ManualTimerService::runPosted() {
  for (;;) {
    std::vector<std::function<void()>> work;
    {
      std::lock_guard lock(mutex_);
      work.swap(posted_);
    }
    if (work.empty()) {
      return;
    }
    for (auto& item : work) {
      item();
    }
  }
}

void ManualTimerService::advanceTo(uint64_t micros) {
  std::lock_guard run(runMutex_);
  runPosted();
  for (;;) {
    runPosted();
    std::shared_ptr<Entry> next;
    {
      std::lock_guard lock(mutex_);
      uint64_t best = std::numeric_limits<uint64_t>::max();
      for (const auto& [id, entry] : entries_) {
        // The strict comparison over a map ordered by id makes equal deadlines fire in order of
        // creation.
        if (entry->due <= micros && entry->due < best) {
          best = entry->due;
          next = entry;
        }
      }
      if (next) {
        // Moved on before the handler runs, from the deadline and not from the clock: first 5,
        // interval 10, advanced to 30 fires at 5, 15 and 25.
        next->due += next->interval;
      }
    }
    if (!next) {
      break;
    }
    const uint64_t firing = next->due - next->interval;
    if (firing > nowMicros()) {
      now_.store(firing, std::memory_order_release);
    }
    if (!next->cancelled.load(std::memory_order_acquire)) {
      next->handler();
    }
  }
  if (micros > nowMicros()) {
    now_.store(micros, std::memory_order_release);
  }
}

}  // namespace halvern::halvern_host::engine
