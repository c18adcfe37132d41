/*
 * Sends the restart information and keeps at most one live timer, set for the end of a running
 * cooldown. A report asks the restarter for its availability, sends it with the stored
 * disk-encryption answer, and replaces the timer when the cooldown's end has changed; the timer
 * then reports again. Storing a new disk-encryption answer sends nothing by itself.
 */
#include "agent/services/RestartReporter.hpp"

#include <fmt/format.h>

#include <ctime>

namespace halvern::agent::services {

// Adding 999,999 before dividing rounds up: 1,000,001 µs gives 2 s, while 1,000,000 µs stays 1 s.
std::string isoSecondsCeiling(uint64_t wallMicros) {
  const auto seconds = static_cast<time_t>((wallMicros + 999'999) / 1'000'000);
  std::tm utc{};
  gmtime_r(&seconds, &utc);
  return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}Z", utc.tm_year + 1900, utc.tm_mon + 1, utc.tm_mday,
                     utc.tm_hour, utc.tm_min, utc.tm_sec);
}

base::Json RestartInfo::object() const {
  base::Json o = base::Json::object();
  o["canRestart"] = canRestart;
  if (fileVault) o["fileVault"] = *fileVault;
  if (availableAt) o["availableAt"] = isoSecondsCeiling(*availableAt);
  return o;
}

RestartReporter::RestartReporter(std::shared_ptr<RemoteRestarter> restarter, Schedule schedule,
                                 std::function<void(const RestartInfo&)> send, std::function<uint64_t()> wallClock)
    : restarter_(std::move(restarter)),
      schedule_(std::move(schedule)),
      send_(std::move(send)),
      wallClock_(std::move(wallClock)) {}

RestartReporter::Schedule RestartReporter::scheduleOn(SerialScheduler& queue, std::function<uint64_t()> wallClock,
                                                      std::function<uint64_t()> uptimeNanos) {
  return [&queue, wallClock = std::move(wallClock), uptimeNanos = std::move(uptimeNanos)](
             uint64_t at, std::function<void()> action) -> std::function<void()> {
    auto cancelled = std::make_shared<std::atomic<bool>>(false);
    const uint64_t wall = wallClock();
    // A time already past gives zero, due at once; the test also keeps the unsigned subtraction
    // from wrapping.
    const uint64_t leftNanos = at > wall ? (at - wall) * 1000 : 0;
    queue.postAt(uptimeNanos() + leftNanos, [cancelled, action = std::move(action)] {
      if (!cancelled->load(std::memory_order_acquire)) action();
    });
    // Cancelling sets a flag and nothing more: the task stays queued and does nothing when due.
    return [cancelled] { cancelled->store(true, std::memory_order_seq_cst); };
  };
}

void RestartReporter::setFileVault(std::optional<bool> on) {
  std::lock_guard lock(mutex_);
  fileVault_ = on;
}

void RestartReporter::report(uint64_t nowMicros) {
  std::lock_guard lock(mutex_);
  const auto availability = restarter_->availability(nowMicros);
  send_(RestartInfo{availability.canRestart, fileVault_, availability.availableAt});
  // The same end keeps its timer, so repeated reports during one cooldown do not pile up tasks.
  if (availability.availableAt == pending_.at) return;
  if (pending_.cancel) pending_.cancel();
  pending_ = {};
  if (!availability.availableAt) return;
  const uint64_t at = *availability.availableAt;
  // Held weakly so that a waiting timer does not keep the reporter alive.
  std::weak_ptr<RestartReporter> weak = weak_from_this();
  pending_.at = at;
  pending_.cancel = schedule_(at, [weak, at] {
    // If the wall clock still reads just short of `at`, the report counts as made at `at`.
    // Otherwise it would find the same end pending and return without a new timer.
    if (auto self = weak.lock()) self->report(std::max(at, self->wallClock_()));
  });
}

}  // namespace halvern::agent::services
