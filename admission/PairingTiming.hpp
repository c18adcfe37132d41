#pragma once

#include <cstdint>

namespace halvern::admission {

// The time limits and counts both sides of a pairing share. Durations are
// seconds; the machines turn them into microseconds of the caller's clock.
struct PairingTiming {
  double choose = 120;          // before the viewer starts, from the offer of pairing
  double reveal = 10;           // each cryptographic round trip; the viewer's margin on the code deadline
  double code = 120;            // to enter or confirm the code
  int64_t tries = 3;            // code entries allowed to the owner
  double ackAfterApproved = 10;  // the viewer's wait for the session's answer after approval
  int64_t startsPerHour = 10;   // pairing starts per rolling hour
  int64_t failuresBeforeLock = 3;  // failed owner pairings within failureWindow that lock owner pairing
  double failureWindow = 3600;
  double lockout = 3600;        // how long owner pairing stays locked

  static const PairingTiming standard;

  bool operator==(const PairingTiming&) const = default;
};

inline constexpr PairingTiming PairingTiming::standard{};

// Seconds as microseconds, rounded to the nearest; negative and non-finite
// durations count as 0, huge ones saturate.
[[nodiscard]] uint64_t pairingMicros(double seconds);
// `now` plus the duration, saturating at the end of the clock's range.
[[nodiscard]] uint64_t pairingDeadline(uint64_t now, double seconds);

}  // namespace halvern::admission
