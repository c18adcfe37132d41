#pragma once

// The server's instruction to wake a neighbour, its check, and the rate
// limit on wakes.

#include <cstdint>
#include <expected>
#include <map>
#include <set>
#include <string_view>
#include <vector>

#include "agent/services/MACAddress.hpp"

namespace halvern::agent::services {

struct WakeInstruction {
  enum class Refusal { badRequest, notLocal, rateLimited, sendFailed };

  MACAddress mac;
  IPv4 broadcast;
  bool operator==(const WakeInstruction&) const = default;

  // Valid texts, and a broadcast address that is the limited broadcast or
  // one of this machine's networks.
  [[nodiscard]] static std::expected<WakeInstruction, Refusal> check(std::string_view mac, std::string_view broadcast,
                                                                     const std::set<IPv4>& localBroadcasts);
};

// "bad_request", "not_local", "rate_limited", "send_failed".
[[nodiscard]] std::string_view refusalText(WakeInstruction::Refusal refusal);

// At most one wake per target in 15 s and six in any 60 s. Times are
// monotonic-or-wall µs from the caller; a time earlier than a recorded one
// counts as not yet expired.
struct WakeRateLimiter {
  static constexpr uint64_t kPerTargetMicros = 15'000'000;
  static constexpr uint64_t kWindowMicros = 60'000'000;
  static constexpr size_t perMinute = 6;

  std::map<MACAddress, uint64_t> lastByTarget;
  std::vector<uint64_t> recent;
  bool operator==(const WakeRateLimiter&) const = default;

  // Records the wake when it allows it; drops expired entries in any case.
  [[nodiscard]] bool allow(const MACAddress& target, uint64_t nowMicros);
};

}  // namespace halvern::agent::services
