#pragma once

#include <compare>
#include <cstdint>
#include <optional>

#include "viewer-protocol/Hello.hpp"
#include "viewer-protocol/SessionEndReason.hpp"

namespace halvern::halvern_host::engine {

// The end of a session whose ticket limits its length: a point of the raw
// monotonic clock in nanoseconds. Sums that overflow saturate.
struct SessionDeadline {
  uint64_t nanos = 0;

  auto operator<=>(const SessionDeadline&) const = default;

  // The raw monotonic clock (CLOCK_MONOTONIC_RAW) in nanoseconds.
  [[nodiscard]] static uint64_t now();
  // None for no limit or a limit of 0 seconds or less.
  [[nodiscard]] static std::optional<SessionDeadline> after(std::optional<int64_t> maxSessionSeconds, uint64_t now);
  // A later ticket can only bring the deadline forward, never push it back.
  [[nodiscard]] static std::optional<SessionDeadline> lowered(std::optional<SessionDeadline> current,
                                                              std::optional<int64_t> maxSessionSeconds,
                                                              uint64_t now);
  // Whole seconds left, rounded up; 0 at or past the deadline.
  [[nodiscard]] int64_t secondsLeft(uint64_t now) const;
  [[nodiscard]] bool expired(uint64_t now) const { return now >= nanos; }
  // timeLimit for viewers that understand it (browsers, and Hellos offering
  // the feature), error for the others.
  [[nodiscard]] static viewer_protocol::SessionEndReason endReason(const viewer_protocol::Hello& hello);
};

}  // namespace halvern::halvern_host::engine
