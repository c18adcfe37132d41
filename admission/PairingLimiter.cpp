/*
 * Admits or turns away pairing starts and turns repeated failed owner pairings into a timed lock.
 * An open answer from admit takes the single slot and only finish gives it back, so each one needs
 * a matching finish. Old entries are dropped when the lists are next used, not by a timer.
 */
#include "admission/PairingLimiter.hpp"

#include <algorithm>

namespace halvern::admission {

using viewer_protocol::PairingPurpose;

int64_t secondsRoundedUp(uint64_t micros) {
  // Adding the remainder test afterwards cannot wrap near the top of the range; 1'500'000 gives 1
  // + 1 = 2.
  return static_cast<int64_t>(micros / 1'000'000 + (micros % 1'000'000 != 0));
}

namespace {

// Drops the entries whose age at `now` is `window` or more. An entry later
// than `now` (a clock that stepped back) has age 0 and stays.
void dropAged(std::vector<uint64_t>& times, uint64_t now, uint64_t window) {
  std::erase_if(times, [&](uint64_t t) { return now >= t && now - t >= window; });
}

}  // namespace

std::optional<int64_t> PairingLimiter::lockRemaining(uint64_t now) const {
  if (!lockedUntil || *lockedUntil <= now) return std::nullopt;
  return secondsRoundedUp(*lockedUntil - now);
}

PairingLimiter::Admission PairingLimiter::admit(PairingPurpose purpose, uint64_t now) {
  if (active) return Admission::busy();
  dropAged(starts, now, kHourMicros);
  if (purpose == PairingPurpose::owner) {
    if (auto remaining = lockRemaining(now)) return Admission::locked(*remaining);
  }
  // The empty check guards front() when startsPerHour is zero or less.
  if (!starts.empty() && static_cast<int64_t>(starts.size()) >= timing_.startsPerHour) {
    // The oldest start leaves the window first: made 3590 s ago, it gives a retry after 10 s.
    const uint64_t freeAt = starts.front() + kHourMicros;
    return Admission::locked(std::max<int64_t>(1, freeAt > now ? secondsRoundedUp(freeAt - now) : 0));
  }
  starts.push_back(now);
  active = true;
  return Admission::open();
}

void PairingLimiter::finish(PairingOutcome outcome, PairingPurpose purpose, uint64_t now) {
  active = false;
  if (outcome.kind() != PairingOutcome::Kind::failed || purpose != PairingPurpose::owner) return;
  dropAged(failures, now, pairingMicros(timing_.failureWindow));
  failures.push_back(now);
  if (static_cast<int64_t>(failures.size()) >= timing_.failuresBeforeLock) {
    lockedUntil = pairingDeadline(now, timing_.lockout);
    // The next lock needs a full new run of failures.
    failures.clear();
  }
}

}  // namespace halvern::admission
