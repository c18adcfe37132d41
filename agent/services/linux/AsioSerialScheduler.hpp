#pragma once

// A serial scheduler over an Asio strand: tasks run one at a time on the
// executor's threads; postAt waits on a steady timer (CLOCK_MONOTONIC, the
// uptime clock the reporters are given).
//
// Thread rule: post and postAt from any thread. The io_context outlives the
// scheduler and every task it holds.

#include <utility>  // before Asio under g++ 12

#include <boost/asio.hpp>

#include <chrono>
#include <memory>

#include "agent/services/SerialScheduler.hpp"

namespace halvern::agent::services {

class AsioSerialScheduler final : public SerialScheduler {
 public:
  explicit AsioSerialScheduler(boost::asio::io_context& io) : strand_(boost::asio::make_strand(io)) {}

  void post(std::function<void()> task) override { boost::asio::post(strand_, std::move(task)); }

  void postAt(uint64_t uptimeNanos, std::function<void()> task) override {
    const auto at = std::chrono::steady_clock::time_point(std::chrono::nanoseconds(uptimeNanos));
    auto timer = std::make_shared<boost::asio::steady_timer>(strand_, at);
    timer->async_wait([timer, task = std::move(task)](const boost::system::error_code& error) {
      if (!error) task();
    });
  }

  // Nanoseconds on the clock postAt counts in.
  [[nodiscard]] static uint64_t uptimeNanos() {
    return static_cast<uint64_t>(
        std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
            .count());
  }

 private:
  boost::asio::strand<boost::asio::io_context::executor_type> strand_;
};

}  // namespace halvern::agent::services
