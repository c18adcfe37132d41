#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "admission/PairingOutcome.hpp"
#include "admission/PairingTiming.hpp"
#include "viewer-protocol/PairingPurpose.hpp"

namespace halvern::admission {

// The Mac-wide guard on pairing: one pairing at a time, at most
// `startsPerHour` starts per rolling hour, and a lock on owner pairing after
// `failuresBeforeLock` failed owner pairings within `failureWindow`. Times are
// microseconds of the caller's clock (one clock for all calls). One per Mac,
// passed by reference to its pairings; the owner serialises the calls.
struct PairingLimiter {
  // The answer to a request to start.
  class Admission {
   public:
    enum class Kind : uint8_t { locked, open, busy };

    [[nodiscard]] static Admission locked(int64_t retryAfter) { return Admission(Kind::locked, retryAfter); }
    [[nodiscard]] static Admission open() { return Admission(Kind::open, 0); }
    [[nodiscard]] static Admission busy() { return Admission(Kind::busy, 0); }

    [[nodiscard]] Kind kind() const { return kind_; }
    [[nodiscard]] int64_t retryAfter() const { return retryAfter_; }  // whole seconds; locked only

    bool operator==(const Admission&) const = default;

   private:
    Admission(Kind kind, int64_t retryAfter) : kind_(kind), retryAfter_(retryAfter) {}
    Kind kind_;
    int64_t retryAfter_;
  };

  static constexpr uint64_t kHourMicros = 3'600'000'000;  // the start window; does not follow failureWindow

  bool active = false;             // a pairing holds the single slot
  std::vector<uint64_t> starts;    // accepted starts of the last hour, oldest first
  std::vector<uint64_t> failures;  // failed owner pairings within failureWindow, oldest first
  std::optional<uint64_t> lockedUntil;

  explicit PairingLimiter(PairingTiming timing = PairingTiming::standard) : timing_(timing) {}

  [[nodiscard]] const PairingTiming& timing() const { return timing_; }

  // Whole seconds, rounded up, until the lock ends; none when not locked.
  [[nodiscard]] std::optional<int64_t> lockRemaining(uint64_t now) const;
  // `open` takes the slot and counts the start.
  Admission admit(viewer_protocol::PairingPurpose purpose, uint64_t now);
  // Frees the slot; a failed owner pairing counts towards the lock.
  void finish(PairingOutcome outcome, viewer_protocol::PairingPurpose purpose, uint64_t now);

  bool operator==(const PairingLimiter&) const = default;

 private:
  PairingTiming timing_;
};

// Microseconds as whole seconds, rounded up.
[[nodiscard]] int64_t secondsRoundedUp(uint64_t micros);

}  // namespace halvern::admission
