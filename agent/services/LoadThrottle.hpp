#pragma once

// When to answer a load request: one answer in preparation at a time, at
// least 0.5 s between answers, and a fresh baseline taken 0.25 s before
// sampling when the last one is over 3 s old. Times are monotonic ns.

#include <cstdint>
#include <optional>
#include <variant>

namespace halvern::agent::services {

struct LoadThrottle {
  static constexpr uint64_t interval = 500'000'000;
  static constexpr uint64_t warmUpGap = 250'000'000;
  static constexpr uint64_t staleAfter = 3'000'000'000;

  struct Sample {
    bool warmUp = false;
    bool operator==(const Sample&) const = default;
  };
  struct Schedule {
    uint64_t at = 0;
    bool operator==(const Schedule&) const = default;
  };
  struct Coalesced {
    bool operator==(const Coalesced&) const = default;
  };
  using Action = std::variant<Sample, Schedule, Coalesced>;

  bool pending = false;
  std::optional<uint64_t> lastReply;
  std::optional<uint64_t> lastCounters;
  bool operator==(const LoadThrottle&) const = default;

  [[nodiscard]] Action request(uint64_t nowNanos);
  [[nodiscard]] bool needsWarmUp(uint64_t nowNanos) const;
  void counted(uint64_t atNanos) { lastCounters = atNanos; }
  void replied(uint64_t atNanos) {
    pending = false;
    lastReply = atNanos;
    lastCounters = atNanos;
  }
};

}  // namespace halvern::agent::services
