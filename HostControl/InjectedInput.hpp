#pragma once

#include <cstdint>

namespace halvern::host_control {

// The marker that every input event the agent posts carries, and its test.
struct InjectedInput {
  // The bytes of "HLVRNINP", most significant first.
  static constexpr int64_t marker = 0x484C56524E494E50;

  [[nodiscard]] static constexpr bool isRemote(int64_t userData) { return userData == marker; }
};

}  // namespace halvern::host_control
