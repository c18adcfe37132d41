#pragma once

#include <utility>

#include <boost/asio/any_io_executor.hpp>

#include "HalvernHost/engine/TimerService.hpp"

namespace halvern::halvern_host::engine {

// Timers as Asio steady_timers with absolute deadlines on the uptime clock
// (CLOCK_MONOTONIC, the steady clock's own), all on one serial executor (a
// strand or a single-threaded io_context) that the composition root runs.
// The service must outlive its timers' handles; pending waits keep their
// own state alive, so destroying the io_context afterwards is safe.
class AsioTimerService final : public TimerService {
 public:
  explicit AsioTimerService(boost::asio::any_io_executor executor) : executor_(std::move(executor)) {}

  [[nodiscard]] uint64_t nowMicros() const override;
  [[nodiscard]] std::unique_ptr<TimerHandle> repeat(uint64_t firstMicros, uint64_t intervalMicros,
                                                    std::function<void()> handler) override;
  [[nodiscard]] int64_t liveTimers() const override { return live_->load(std::memory_order_acquire); }
  void post(std::function<void()> work) override;

 private:
  boost::asio::any_io_executor executor_;
  std::shared_ptr<std::atomic<int64_t>> live_ = std::make_shared<std::atomic<int64_t>>(0);
};

}  // namespace halvern::halvern_host::engine
