#pragma once

#include <array>
#include <cstdint>
#include <string_view>
#include <utility>

#include "viewer-protocol/WireEnum.hpp"

namespace halvern::viewer_protocol {

// The state a PairStatus reports. The first three leave the pairing running;
// every later one ends it.
enum class PairState : uint8_t {
  waitingForCode,  // owner pairing: the code is to be typed at the Mac
  confirmCode,     // guest check: a person at the Mac confirms that the codes match
  mismatch,        // a wrong code was typed; tries remain
  approved,
  denied,
  failed,  // the last try was wrong
  expired,
  busy,  // another pairing is running on the Mac
  locked,
  full,  // the Mac's list of approved devices is full
  canceled,
};

template <>
struct WireEnum<PairState> {
  static constexpr std::array<std::pair<PairState, std::string_view>, 11> cases{{
      {PairState::waitingForCode, "waitingForCode"},
      {PairState::confirmCode, "confirmCode"},
      {PairState::mismatch, "mismatch"},
      {PairState::approved, "approved"},
      {PairState::denied, "denied"},
      {PairState::failed, "failed"},
      {PairState::expired, "expired"},
      {PairState::busy, "busy"},
      {PairState::locked, "locked"},
      {PairState::full, "full"},
      {PairState::canceled, "canceled"},
  }};
};

[[nodiscard]] constexpr bool isTerminal(PairState state) {
  return static_cast<uint8_t>(state) > static_cast<uint8_t>(PairState::mismatch);
}

}  // namespace halvern::viewer_protocol
