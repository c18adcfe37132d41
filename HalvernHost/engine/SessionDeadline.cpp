/*
 * Converts a session's limit in seconds into an absolute point of the raw monotonic clock and
 * answers questions about it. after() and lowered() share one helper for the arithmetic, so both
 * treat absent, non-positive and huge limits alike. Callers pass the current time in, and it must
 * come from the same clock as now().
 */
#include "HalvernHost/engine/SessionDeadline.hpp"

#include <time.h>

#include <limits>

#include "viewer-protocol/ProtocolFeature.hpp"

namespace halvern::halvern_host::engine {

namespace {

constexpr uint64_t kNanosPerSecond = 1'000'000'000;

std::optional<uint64_t> candidate(std::optional<int64_t> maxSessionSeconds, uint64_t now) {
  if (!maxSessionSeconds || *maxSessionSeconds <= 0) {
    return std::nullopt;
  }
  constexpr uint64_t kMax = std::numeric_limits<uint64_t>::max();
  const auto seconds = static_cast<uint64_t>(*maxSessionSeconds);
  // Checked before multiplying, since unsigned overflow would wrap to an early deadline:
  // 18,446,744,073 seconds still fits, one more saturates.
  if (seconds > kMax / kNanosPerSecond) {
    return kMax;
  }
  const uint64_t span = seconds * kNanosPerSecond;
  return span > kMax - now ? kMax : now + span;
}

}  // namespace

uint64_t SessionDeadline::now() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC_RAW, &ts);
  return static_cast<uint64_t>(ts.tv_sec) * kNanosPerSecond + static_cast<uint64_t>(ts.tv_nsec);
}

std::optional<SessionDeadline> SessionDeadline::after(std::optional<int64_t> maxSessionSeconds, uint64_t now) {
  const auto at = candidate(maxSessionSeconds, now);
  if (!at) {
    return std::nullopt;
  }
  return SessionDeadline{*at};
}

std::optional<SessionDeadline> SessionDeadline::lowered(std::optional<SessionDeadline> current,
                                                        std::optional<int64_t> maxSessionSeconds, uint64_t now) {
  const auto at = candidate(maxSessionSeconds, now);
  if (!at) {
    return current;
  }
  // An absent deadline counts as the latest possible, so the first real limit is taken as it is.
  if (!current || *at < current->nanos) {
    return SessionDeadline{*at};
  }
  return current;
}

int64_t SessionDeadline::secondsLeft(uint64_t now) const {
  if (now >= nanos) {
    return 0;
  }
  const uint64_t left = nanos - now;
  // 1,500,000,000 ns left gives 1 + 1 = 2, so 0 is reported only once the deadline has come.
  return static_cast<int64_t>(left / kNanosPerSecond + (left % kNanosPerSecond != 0 ? 1 : 0));
}

viewer_protocol::SessionEndReason SessionDeadline::endReason(const viewer_protocol::Hello& hello) {
  using viewer_protocol::SessionEndReason;
  if (hello.clientKind == viewer_protocol::ClientKind::browser ||
      viewer_protocol::contains(hello.capabilities.features, viewer_protocol::ProtocolFeature::timeLimit)) {
    return SessionEndReason::timeLimit;
  }
  return SessionEndReason::error;
}

}  // namespace halvern::halvern_host::engine
