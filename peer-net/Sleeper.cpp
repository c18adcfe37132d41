/*
 * Implements a cancellable wait on an Asio timer driven by the boot clock, resuming the caller
 * either at expiry or when the signal fires.
 */
#include "peer-net/Sleeper.hpp"

#include <boost/asio/basic_waitable_timer.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <chrono>
#include <memory>

#include "base/Clock.hpp"

namespace halvern::peer_net {
namespace {

// CLOCK_BOOTTIME as a chrono clock for Asio's timer.
struct BootClock {
  using rep = int64_t;
  using period = std::micro;
  using duration = std::chrono::microseconds;
  using time_point = std::chrono::time_point<BootClock>;
  [[maybe_unused]] static constexpr bool is_steady = true;
  static time_point now() noexcept { return time_point(duration(static_cast<int64_t>(base::continuousMicros()))); }
};

using BootTimer = boost::asio::basic_waitable_timer<BootClock>;

}  // namespace

boost::asio::awaitable<bool> ContinuousSleeper::sleep(uint64_t micros, CancelSignal cancel) {
  if (cancel.isCancelled()) co_return false;
  auto executor = co_await boost::asio::this_coro::executor;
  auto timer = std::make_shared<BootTimer>(executor, std::chrono::microseconds(static_cast<int64_t>(micros)));
  // Posted so that the timer is touched only on its executor, whichever thread cancels. Moving the
  // expiry into the past, rather than calling cancel() on the timer, also ends a wait that has not
  // started yet.
  const uint64_t hook = cancel.onCancel([timer, executor] {
    boost::asio::post(executor, [timer] { timer->expires_at(BootClock::time_point::min()); });
  });
  boost::system::error_code ec;
  co_await timer->async_wait(boost::asio::redirect_error(boost::asio::use_awaitable, ec));
  cancel.removeHook(hook);
  // The signal decides, not ec, so a cancel arriving just as the time runs out answers false.
  co_return !cancel.isCancelled();
}

}  // namespace halvern::peer_net
