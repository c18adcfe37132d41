#pragma once

// Keeps the ICE servers and peer relays current while the agent is online:
// fetch the network settings, resolve them through the allowlist, hand the
// result on, sleep for the answer's lifetime; on a failed fetch retry after
// 30 s doubling to 300 s, each wait times a factor drawn from 0.8 to 1.2.
//
// The loop runs as a coroutine on the executor given to the constructor and
// calls the functions one at a time from there; they may call start() and
// stop() (stop() takes effect at the loop's next check: a sleep that returns
// normally after stop() is followed by no fetch, a resolution that finishes
// after stop() by no apply).

#include <utility>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>

#include "HalvernHost/server/IceServers.hpp"
#include "HalvernHost/server/NetworkSettings.hpp"
#include "HalvernHost/server/RelayAllowlist.hpp"
#include "HalvernHost/server/ServerLinkError.hpp"
#include "base/Logger.hpp"

namespace halvern::halvern_host::server {

class IceRefresher : public std::enable_shared_from_this<IceRefresher> {
 public:
  using Fetch = std::function<boost::asio::awaitable<std::expected<NetworkSettings, ServerLinkError>>()>;
  // Waits the seconds; false ends the loop (the wait was cut short).
  using Sleep = std::function<boost::asio::awaitable<bool>(double seconds)>;
  using Apply = std::function<void(const IceServers::Resolved&, const NetworkSettings&)>;
  // A number from 0 to 1 inclusive, uniformly drawn.
  using Unit = std::function<double()>;

  static constexpr double initialRetry = 30;
  static constexpr double maxRetry = 300;

  IceRefresher(boost::asio::any_io_executor executor, Fetch fetch, IceServers::Resolver resolve,
               RelayAllowlist allowlist, Sleep sleep, Apply apply, Unit unit,
               std::shared_ptr<base::LogSink> logSink = nullptr);

  // Starts a loop unless one is stored (also one that ended on its own).
  void start();
  // Cancels the stored loop and forgets it.
  void stop();

 private:
  struct Run {
    std::atomic<bool> cancelled{false};
  };
  boost::asio::awaitable<void> loop(std::shared_ptr<Run> run);

  const boost::asio::any_io_executor executor_;
  const Fetch fetch_;
  const IceServers::Resolver resolve_;
  const RelayAllowlist allowlist_;
  const Sleep sleep_;
  const Apply apply_;
  const Unit unit_;
  const base::Logger log_;
  std::mutex lock_;
  std::shared_ptr<Run> task_;  // guarded by lock_
};

}  // namespace halvern::halvern_host::server
