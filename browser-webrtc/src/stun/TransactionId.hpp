#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <span>

namespace halvern::browser_webrtc::stun {

using TransactionId = std::array<uint8_t, 12>;

// Fills a span with random bytes. Components take one so that tests can
// make transaction ids predictable.
// Called synchronously inside the operation that needs randomness; it must
// not call back into the object it was given to.
using RandomSource = std::function<void(std::span<uint8_t>)>;

// The system's cryptographic random source (getrandom).
[[nodiscard]] RandomSource systemRandom();

[[nodiscard]] inline TransactionId randomTransactionId(const RandomSource& random) {
  TransactionId id{};
  random(id);
  return id;
}

}  // namespace halvern::browser_webrtc::stun
