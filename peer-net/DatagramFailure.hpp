#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "peer-net/NetError.hpp"

namespace halvern::peer_net {

// The three classes of every datagram failure.
enum class DatagramFailure { connectionLost, tooLarge, transient };

// First match wins: a close reason, cancellation, a transport connection or
// closed error: connectionLost; a datagram error naming "TooLarge":
// tooLarge; anything else: transient.
[[nodiscard]] DatagramFailure classifyDatagramFailure(const NetError& error,
                                                      const std::optional<std::string>& closeReason);

// Failures since the last success: only the first of a run is reported,
// and the retries are spaced by `backoffMicros`.
struct DatagramFailureStreak {
  int64_t count = 0;

  // True for the first failure of a run.
  bool fail() { return count++ == 0; }
  void succeed() { count = 0; }
  // 10 ms doubled per further failure, at most 1 s; 5 ms with no failure.
  [[nodiscard]] uint64_t backoffMicros() const;
};

// The pause after n + 1 failures in a row: 10 ms << n, at most 1 s.
[[nodiscard]] uint64_t datagramBackoffMicros(int64_t failures);

}  // namespace halvern::peer_net
