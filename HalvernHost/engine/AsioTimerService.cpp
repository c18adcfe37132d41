/*
 * Builds a repeating timer from one-shot waits. repeat() creates a shared state, counts it as live
 * and posts the first arm to the executor; each expiry then runs the handler and arms the next
 * wait. The cancelled flag is what ends this chain, because cancelling the Asio wait cannot recall
 * a completion that is already queued.
 */
#include "HalvernHost/engine/AsioTimerService.hpp"

#include <utility>

#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>

#include "base/Clock.hpp"

namespace halvern::halvern_host::engine {

namespace {

struct State : std::enable_shared_from_this<State> {
  State(boost::asio::any_io_executor executor, uint64_t due, uint64_t interval, std::function<void()> handler)
      : timer(executor), due(due), interval(interval), handler(std::move(handler)) {}

  void arm() {
    timer.expires_at(std::chrono::steady_clock::time_point(std::chrono::microseconds(due)));
    timer.async_wait([self = shared_from_this()](const boost::system::error_code& error) {
      if (error || self->cancelled.load(std::memory_order_acquire)) {
        return;
      }
      // Counts on from the planned deadline, not from the current time, so lateness does not add
      // up: due 1,000 with interval 500 gives 1,500 even if the handler runs at 1,100.
      self->due += self->interval;
      self->handler();
      // The handler itself may have cancelled the timer.
      if (!self->cancelled.load(std::memory_order_acquire)) {
        self->arm();
      }
    });
  }

  boost::asio::steady_timer timer;
  uint64_t due;
  uint64_t interval;
  std::function<void()> handler;
  std::atomic<bool> cancelled{false};
};

class Handle final : public TimerHandle {
 public:
  Handle(std::shared_ptr<State> state, std::shared_ptr<std::atomic<int64_t>> live)
      : state_(std::move(state)), live_(std::move(live)) {}
  ~Handle() override { cancel(); }
  void cancel() override {
    // Only the first call counts the timer down, so a cancel() followed by the destructor
    // subtracts one, not two.
    if (state_->cancelled.exchange(true)) {
      return;
    }
    live_->fetch_sub(1, std::memory_order_acq_rel);
    // The wait is cancelled on the executor that arms it; the captured state outlives the handle
    // until then.
    boost::asio::post(state_->timer.get_executor(), [state = state_] { state->timer.cancel(); });
  }

 private:
  std::shared_ptr<State> state_;
  std::shared_ptr<std::atomic<int64_t>> live_;
};

}  // namespace

uint64_t AsioTimerService::nowMicros() const { return base::uptimeMicros(); }

void AsioTimerService::post(std::function<void()> work) { boost::asio::post(executor_, std::move(work)); }

std::unique_ptr<TimerHandle> AsioTimerService::repeat(uint64_t firstMicros, uint64_t intervalMicros,
                                                      std::function<void()> handler) {
  // An interval of 0 is raised to 1 so that the deadline moves on.
  auto state = std::make_shared<State>(executor_, firstMicros, std::max<uint64_t>(intervalMicros, 1), std::move(handler));
  live_->fetch_add(1, std::memory_order_acq_rel);
  boost::asio::post(executor_, [state] {
    if (!state->cancelled.load(std::memory_order_acquire)) {
      state->arm();
    }
  });
  return std::make_unique<Handle>(std::move(state), live_);
}

}  // namespace halvern::halvern_host::engine
