/*
 * Keeps a virtual clock and a list of waiting sleeps. sleep() files an entry with its deadline and
 * suspends; advance(), a cancel or wakeAll() takes the entry out under the mutex and then calls
 * its wake function. Whoever removes an entry is the one to wake it, so no sleep is woken twice.
 */
#include "peer-net/ManualSleeper.hpp"

#include <algorithm>

#include "peer-net/detail/Await.hpp"

namespace halvern::peer_net {

boost::asio::awaitable<bool> ManualSleeper::sleep(uint64_t micros, CancelSignal cancel) {
  if (cancel.isCancelled()) co_return false;
  uint64_t id = 0;
  {
    std::lock_guard lock(mutex_);
    id = nextId_++;
    requested_.push_back(micros);
  }
  auto pending = detail::awaitCallback<bool>([this, id, micros, cancel](std::function<void(bool)> wake) mutable {
    {
      std::lock_guard lock(mutex_);
      entries_.push_back(Entry{id, now_ + micros, std::move(wake)});
    }
    changed_.notify_all();
    // Hooked up after the entry is filed, since wakeOne() ignores an id it does not find.
    cancel.onCancel([this, id] { wakeOne(id, false); });
  });
  const bool elapsed = co_await std::move(pending);
  // A cancel that arrives after the wake but before this line still makes the answer false.
  co_return elapsed && !cancel.isCancelled();
}

void ManualSleeper::wakeOne(uint64_t id, bool elapsed) {
  std::function<void(bool)> wake;
  {
    std::lock_guard lock(mutex_);
    auto it = std::find_if(entries_.begin(), entries_.end(), [id](const Entry& e) { return e.id == id; });
    if (it == entries_.end()) return;
    wake = std::move(it->wake);
    entries_.erase(it);
  }
  changed_.notify_all();
  // Called without the lock: the woken code may sleep again and needs the same mutex.
  wake(elapsed);
}

void ManualSleeper::advance(uint64_t micros) {
  std::vector<Entry> due;
  {
    std::lock_guard lock(mutex_);
    now_ += micros;
    // Stable, so equal deadlines wake in the order filed. With time at 0 and deadlines 50, 20 and
    // 80, advance(50) wakes 20, then 50, and keeps 80.
    std::stable_sort(entries_.begin(), entries_.end(), [](const Entry& a, const Entry& b) { return a.deadline < b.deadline; });
    auto split = std::find_if(entries_.begin(), entries_.end(), [this](const Entry& e) { return e.deadline > now_; });
    due.assign(std::make_move_iterator(entries_.begin()), std::make_move_iterator(split));
    entries_.erase(entries_.begin(), split);
  }
  changed_.notify_all();
  for (auto& entry : due) entry.wake(true);
}

void ManualSleeper::wakeAll() {
  std::vector<Entry> all;
  {
    std::lock_guard lock(mutex_);
    all.swap(entries_);
  }
  changed_.notify_all();
  for (auto& entry : all) entry.wake(false);
}

uint64_t ManualSleeper::nowMicros() const {
  std::lock_guard lock(mutex_);
  return now_;
}

size_t ManualSleeper::sleeping() const {
  std::lock_guard lock(mutex_);
  return entries_.size();
}

std::vector<uint64_t> ManualSleeper::requested() const {
  std::lock_guard lock(mutex_);
  return requested_;
}

bool ManualSleeper::waitForSleepers(size_t n, std::chrono::milliseconds within) const {
  std::unique_lock lock(mutex_);
  return changed_.wait_for(lock, within, [&] { return entries_.size() >= n; });
}

}  // namespace halvern::peer_net

namespace halvern::peer_net {

bool ManualSleeper::waitForRequests(uint64_t micros, size_t n, std::chrono::milliseconds within) const {
  std::unique_lock lock(mutex_);
  // Counts the history, so sleeps that have already ended are included, unlike in
  // waitForSleepers().
  return changed_.wait_for(lock, within, [&] {
    return static_cast<size_t>(std::count(requested_.begin(), requested_.end(), micros)) >= n;
  });
}

}  // namespace halvern::peer_net
