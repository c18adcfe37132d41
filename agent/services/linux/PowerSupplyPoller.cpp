/*
 * Detects changes by comparing flat text snapshots of the supply files. subscribe() takes the
 * first snapshot and arm() queues the next reading; each task reads, compares, reports and then
 * queues its successor, so the readings of one watch never overlap. The subscription and the
 * queued task share the Watch, and the last of them frees it.
 */
#include "agent/services/linux/PowerSupplyPoller.hpp"

#include <algorithm>
#include <atomic>
#include <system_error>
#include <vector>

#include "agent/services/linux/SysfsText.hpp"

namespace halvern::agent::services {
namespace {

using Snapshot = std::vector<std::string>;

Snapshot readSupplies(const std::filesystem::path& root) {
  std::vector<std::filesystem::path> supplies;
  std::error_code ec;
  std::filesystem::directory_iterator it(sysfs::under(root, "/sys/class/power_supply"), ec);
  for (; !ec && it != std::filesystem::directory_iterator(); it.increment(ec)) supplies.push_back(it->path());
  // Directory order is unspecified: unsorted, the same supplies could look changed, and the cut
  // below could keep different ones.
  std::sort(supplies.begin(), supplies.end());
  if (supplies.size() > PowerSupplyPoller::maxSupplies) supplies.resize(PowerSupplyPoller::maxSupplies);
  Snapshot snapshot;
  for (const auto& dir : supplies) {
    snapshot.push_back(dir.filename().string());
    for (const char* file : {"type", "online", "present", "status", "capacity"}) {
      snapshot.push_back(sysfs::readLine(dir / file).value_or("\x01"));  // unreadable differs from empty
    }
  }
  return snapshot;
}

struct Watch {
  std::atomic<bool> active{true};
  std::function<void()> changed;
  std::filesystem::path root;
  Snapshot last;  // on the scheduler after the first reading
};

class PollSubscription final : public PowerSourceEvents::Subscription {
 public:
  explicit PollSubscription(std::shared_ptr<Watch> watch) : watch_(std::move(watch)) {}
  // Only clears the flag: the task already queued still fires, sees it and ends the chain.
  ~PollSubscription() override { watch_->active = false; }

 private:
  std::shared_ptr<Watch> watch_;
};

void arm(SerialScheduler& queue, const std::function<uint64_t()>& uptime, uint64_t interval,
         std::shared_ptr<Watch> watch) {
  // The task holds copies of all but the scheduler, so the poller itself may go while a watch
  // runs.
  queue.postAt(uptime() + interval, [&queue, uptime, interval, watch] {
    if (!watch->active) return;
    auto now = readSupplies(watch->root);
    const bool differs = now != watch->last;
    watch->last = std::move(now);
    if (differs) watch->changed();
    // Checked again because changed() may have dropped the subscription.
    if (watch->active) arm(queue, uptime, interval, watch);
  });
}

}  // namespace

std::unique_ptr<PowerSourceEvents::Subscription> PowerSupplyPoller::subscribe(std::function<void()> changed) {
  auto watch = std::make_shared<Watch>();
  watch->changed = std::move(changed);
  watch->root = root_;
  watch->last = readSupplies(root_);
  // An interval of 0 becomes 1 ns, so each deadline lies after the clock reading.
  arm(queue_, uptime_, std::max<uint64_t>(interval_, 1), watch);
  return std::make_unique<PollSubscription>(watch);
}

}  // namespace halvern::agent::services
