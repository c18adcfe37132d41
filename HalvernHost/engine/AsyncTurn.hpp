#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>

namespace halvern::halvern_host::engine {

// Lets one caller at a time through, strictly in arrival order: a caller
// that arrives while the turn is held waits behind every earlier waiter.
// acquire() blocks the calling thread; release() passes the turn on.
class AsyncTurn {
 public:
  void acquire();
  void release();
  [[nodiscard]] bool held() const;

 private:
  mutable std::mutex mutex_;
  std::condition_variable turn_;
  uint64_t nextTicket_ = 0;  // the ticket the next caller draws
  uint64_t serving_ = 0;     // the ticket that holds the turn
};

// Holds the turn for one scope.
class AsyncTurnHold {
 public:
  explicit AsyncTurnHold(AsyncTurn& turn) : turn_(turn) { turn_.acquire(); }
  ~AsyncTurnHold() { turn_.release(); }
  AsyncTurnHold(const AsyncTurnHold&) = delete;
  AsyncTurnHold& operator=(const AsyncTurnHold&) = delete;

 private:
  AsyncTurn& turn_;
};

}  // namespace halvern::halvern_host::engine
