#pragma once

#include <atomic>
#include <cstdint>

namespace halvern::base {

// A source of time in microseconds. Components never read a system clock
// themselves; they take a Clock (or the current time) from their owner.
class Clock {
 public:
  virtual ~Clock() = default;
  [[nodiscard]] virtual uint64_t nowMicros() const = 0;
};

// Time since boot, not counting suspended time (CLOCK_MONOTONIC).
class UptimeClock final : public Clock {
 public:
  [[nodiscard]] uint64_t nowMicros() const override;
};

// Time since boot, counting suspended time (CLOCK_BOOTTIME).
class ContinuousClock final : public Clock {
 public:
  [[nodiscard]] uint64_t nowMicros() const override;
};

// A clock that only moves when told; safe to read from several threads.
class FixedClock final : public Clock {
 public:
  explicit FixedClock(uint64_t startMicros = 0) : now_(startMicros) {}
  [[nodiscard]] uint64_t nowMicros() const override { return now_.load(std::memory_order_acquire); }
  void set(uint64_t micros) { now_.store(micros, std::memory_order_release); }
  void advance(uint64_t micros) { now_.fetch_add(micros, std::memory_order_acq_rel); }

 private:
  std::atomic<uint64_t> now_;
};

// The process-wide readings behind UptimeClock and ContinuousClock, for the
// few system adapters that stamp events as they arrive.
[[nodiscard]] uint64_t uptimeMicros();
[[nodiscard]] uint64_t continuousMicros();

}  // namespace halvern::base
