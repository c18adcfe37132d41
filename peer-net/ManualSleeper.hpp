#pragma once

#include <utility>

#include <boost/asio/any_io_executor.hpp>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <vector>

#include "peer-net/Sleeper.hpp"

namespace halvern::peer_net {

// Virtual time for tests: sleeps end only when the test advances the clock
// past their deadline (or cancels them). Any thread may advance it.
class ManualSleeper final : public Sleeper {
 public:
  [[nodiscard]] boost::asio::awaitable<bool> sleep(uint64_t micros, CancelSignal cancel) override;

  // Ends every sleep at once as if cancelled (before a test's executor stops).
  void wakeAll();
  // Moves virtual time on and wakes every sleep that is due, in deadline order.
  void advance(uint64_t micros);
  [[nodiscard]] uint64_t nowMicros() const;
  // Sleeps begun and not yet ended.
  [[nodiscard]] size_t sleeping() const;
  // The durations asked for so far, in order.
  [[nodiscard]] std::vector<uint64_t> requested() const;
  // Blocks until at least n sleeps are waiting, at most `within`; answers
  // whether they are.
  bool waitForSleepers(size_t n, std::chrono::milliseconds within = std::chrono::seconds(10)) const;
  // Blocks until `n` sleeps of exactly `micros` have been asked for.
  bool waitForRequests(uint64_t micros, size_t n, std::chrono::milliseconds within = std::chrono::seconds(10)) const;

 private:
  struct Entry {
    uint64_t id;
    uint64_t deadline;
    std::function<void(bool)> wake;
  };
  void add(Entry entry);
  void wakeOne(uint64_t id, bool elapsed);

  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  uint64_t now_ = 0;
  uint64_t nextId_ = 1;
  std::vector<Entry> entries_;
  std::vector<uint64_t> requested_;
};

}  // namespace halvern::peer_net
