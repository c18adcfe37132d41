#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

#include "base/ThreadSpawner.hpp"

namespace halvern::capture {

// Holds one piece of slow work started ahead of its use. A started result
// counts as fresh for `freshness` µs after its start; stale or taken work is
// released (it finishes on the spawner's thread, nobody waits for it).
template <typename Value, typename Error>
class Prefetch {
 public:
  using Result = std::expected<Value, Error>;
  using Work = std::function<Result()>;

  // 2 s, how long a fetched display list may be used.
  static constexpr uint64_t contentFreshness = 2'000'000;

  // Work runs on what `spawn` starts it on (a base::ThreadSpawner of the
  // composition root, say).
  Prefetch(uint64_t freshnessMicros, base::SpawnFunction spawn)
      : freshness_(freshnessMicros), spawn_(std::move(spawn)) {}

  // Starts `work` through the spawner unless fresh work is pending; returns
  // whether it started. `work` runs without the prefetch's lock and may call
  // back in.
  bool start(uint64_t nowMicros, Work work) {
    auto task = std::make_shared<std::packaged_task<Result()>>(std::move(work));
    {
      std::lock_guard lock(mutex_);
      if (slot_ && nowMicros - slot_->startedAt < freshness_) return false;
      slot_ = Slot{task->get_future().share(), nowMicros};
    }
    spawn_([task] { (*task)(); });
    return true;
  }

  // The pending work when it is fresh, else nothing; empties the slot.
  std::optional<std::shared_future<Result>> take(uint64_t nowMicros) {
    std::lock_guard lock(mutex_);
    std::optional<Slot> slot = std::exchange(slot_, std::nullopt);
    if (!slot || nowMicros - slot->startedAt >= freshness_) return std::nullopt;
    return slot->task;
  }

 private:
  struct Slot {
    std::shared_future<Result> task;
    uint64_t startedAt = 0;  // µs of the uptime clock
  };

  const uint64_t freshness_;
  const base::SpawnFunction spawn_;
  std::mutex mutex_;
  std::optional<Slot> slot_;
};

}  // namespace halvern::capture
