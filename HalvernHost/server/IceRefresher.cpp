/*
 * Runs a background coroutine that repeats fetch, resolve, apply and sleep until its Run is
 * cancelled or a sleep returns false. start() stores a fresh Run under lock_ and spawns the loop
 * with it; stop() marks that Run and drops it. Because the flag belongs to the Run, a later
 * start() cannot revive an old loop that has yet to notice its stop.
 */
#include "HalvernHost/server/IceRefresher.hpp"

#include <utility>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>

#include <algorithm>

namespace halvern::halvern_host::server {

IceRefresher::IceRefresher(boost::asio::any_io_executor executor, Fetch fetch, IceServers::Resolver resolve,
                           RelayAllowlist allowlist, Sleep sleep, Apply apply, Unit unit,
                           std::shared_ptr<base::LogSink> logSink)
    : executor_(std::move(executor)),
      fetch_(std::move(fetch)),
      resolve_(std::move(resolve)),
      allowlist_(std::move(allowlist)),
      sleep_(std::move(sleep)),
      apply_(std::move(apply)),
      unit_(std::move(unit)),
      log_("ice", std::move(logSink)) {}

void IceRefresher::start() {
  std::shared_ptr<Run> run;
  {
    std::lock_guard guard(lock_);
    if (task_) return;
    task_ = run = std::make_shared<Run>();
  }
  // The coroutine gets a weak pointer, so a refresher destroyed before it first runs is not kept
  // alive and no loop begins. The object must be owned by a shared_ptr, or this pointer is empty.
  std::weak_ptr<IceRefresher> weak = weak_from_this();
  boost::asio::co_spawn(
      executor_,
      [weak, run]() -> boost::asio::awaitable<void> {
        // The loop holds the refresher once it has begun.
        if (auto self = weak.lock()) co_await self->loop(run);
      },
      boost::asio::detached);
}

void IceRefresher::stop() {
  std::lock_guard guard(lock_);
  if (task_) task_->cancelled = true;
  task_.reset();
}

boost::asio::awaitable<void> IceRefresher::loop(std::shared_ptr<Run> run) {
  double retry = initialRetry;
  if (run->cancelled) co_return;
  while (true) {
    auto settings = co_await fetch_();
    if (!settings) {
      if (run->cancelled) co_return;
      log_.error("ice servers unavailable, retrying");
      // The factor scales this wait only, while the doubling works on the plain value: 30, 60,
      // 120, 240, 300. A wait can thus reach 300 * 1.2 = 360 s.
      const double factor = 0.8 + 0.4 * std::clamp(unit_(), 0.0, 1.0);
      const double next = std::min(retry * 2, maxRetry);
      if (!co_await sleep_(retry * factor)) co_return;
      if (run->cancelled) co_return;
      retry = next;
      continue;
    }
    const IceServers::Resolved resolved = co_await IceServers::resolve(*settings, allowlist_, resolve_);
    if (run->cancelled) co_return;
    apply_(resolved, *settings);
    log_.info("ice servers: {} stun, {} turn", resolved.stun.size(), resolved.turn.size());
    retry = initialRetry;
    if (!co_await sleep_(IceServers::refreshDelay(settings->ttl))) co_return;
    if (run->cancelled) co_return;
  }
}

}  // namespace halvern::halvern_host::server
