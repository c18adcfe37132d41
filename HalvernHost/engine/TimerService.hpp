#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

namespace halvern::halvern_host::engine {

// A repeating timer; cancelled when cancel() is called or the handle is
// destroyed. After cancel() returns the handler does not start again (a run
// already under way on another thread may finish).
class TimerHandle {
 public:
  virtual ~TimerHandle() = default;
  virtual void cancel() = 0;
};

// Where the engine's repeating timers run, on one clock (µs). Deadlines are
// absolute: the n-th firing is due at first + n × interval, however late the
// previous one ran, so a timer never drifts. Handlers of one service run one
// at a time; a handler may call back in (make or cancel timers, its own
// included).
class TimerService {
 public:
  virtual ~TimerService() = default;
  [[nodiscard]] virtual uint64_t nowMicros() const = 0;
  // intervalMicros 0 is taken as 1.
  [[nodiscard]] virtual std::unique_ptr<TimerHandle> repeat(uint64_t firstMicros, uint64_t intervalMicros,
                                                            std::function<void()> handler) = 0;
  // Timers made and not yet cancelled.
  [[nodiscard]] virtual int64_t liveTimers() const = 0;
  // Runs `work` once, soon, on the service's context.
  virtual void post(std::function<void()> work) = 0;
};

// Virtual time: nothing fires until advance() moves the clock, and then
// every due firing runs in deadline order on the caller's thread.
class ManualTimerService final : public TimerService {
 public:
  explicit ManualTimerService(uint64_t startMicros = 0) : now_(startMicros) {}
  ~ManualTimerService() override;

  [[nodiscard]] uint64_t nowMicros() const override { return now_.load(std::memory_order_acquire); }
  [[nodiscard]] std::unique_ptr<TimerHandle> repeat(uint64_t firstMicros, uint64_t intervalMicros,
                                                    std::function<void()> handler) override;
  [[nodiscard]] int64_t liveTimers() const override;
  // Queued until the next advance (or runPosted()).
  void post(std::function<void()> work) override;
  void runPosted();

  // Runs posted work, then every firing due up to `micros`, moving the clock to each deadline
  // in turn, and leaves the clock at `micros`.
  void advanceTo(uint64_t micros);
  void advance(uint64_t micros) { advanceTo(nowMicros() + micros); }

 private:
  struct Entry;
  class Handle;
  void remove(uint64_t id);

  std::atomic<uint64_t> now_;
  std::mutex runMutex_;         // one advance at a time
  mutable std::mutex mutex_;    // guards entries_ and nextID_
  std::map<uint64_t, std::shared_ptr<Entry>> entries_;
  std::vector<std::function<void()>> posted_;  // guarded by mutex_
  uint64_t nextID_ = 1;
  std::shared_ptr<ManualTimerService*> self_ = std::make_shared<ManualTimerService*>(this);
};

}  // namespace halvern::halvern_host::engine
