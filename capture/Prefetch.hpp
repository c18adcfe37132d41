#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <future>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>

namespace halvern::capture {

// Holds one piece of slow work started ahead of its use. A started result
// counts as fresh for `freshness` ns after its start; stale or taken work is
// released (it finishes on its own thread, nobody waits for it).
template <typename Value, typename Error>
class Prefetch {
 public:
  using Result = std::expected<Value, Error>;
  using Work = std::function<Result()>;

  // 2 s, how long a fetched display list may be used.
  static constexpr uint64_t contentFreshness = 2'000'000'000;

  explicit Prefetch(uint64_t freshnessNanos) : freshness_(freshnessNanos) {}

  // Starts `work` on a thread of its own unless fresh work is pending;
  // returns whether it started.
  bool start(uint64_t nowNanos, Work work) {
    std::lock_guard lock(mutex_);
    if (slot_ && nowNanos - slot_->startedAt < freshness_) return false;
    std::packaged_task<Result()> task(std::move(work));
    slot_ = Slot{task.get_future().share(), nowNanos};
    std::thread(std::move(task)).detach();
    return true;
  }

  // The pending work when it is fresh, else nothing; empties the slot.
  std::optional<std::shared_future<Result>> take(uint64_t nowNanos) {
    std::lock_guard lock(mutex_);
    std::optional<Slot> slot = std::exchange(slot_, std::nullopt);
    if (!slot || nowNanos - slot->startedAt >= freshness_) return std::nullopt;
    return slot->task;
  }

 private:
  struct Slot {
    std::shared_future<Result> task;
    uint64_t startedAt = 0;  // ns of the uptime clock
  };

  const uint64_t freshness_;
  std::mutex mutex_;
  std::optional<Slot> slot_;
};

}  // namespace halvern::capture
