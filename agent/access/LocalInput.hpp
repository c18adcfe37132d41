#pragma once

#include <cstdint>

#include "HostControl/InjectedInput.hpp"

namespace halvern::agent::access {

// Telling the local user's input from the agent's own.
struct LocalInput {
  // What every event the input injector posts carries in place of a source
  // tag; on X11 an event from an XTEST device is given this value.
  static constexpr int64_t injectorMarker = host_control::InjectedInput::marker;
  // How long a guest's input is held after each local event, in seconds.
  static constexpr double hold = 1.0;

  // True when the event is neither marked as injected (the whole 64-bit
  // value compared) nor sent by this process.
  [[nodiscard]] static constexpr bool isLocal(int64_t userData, int64_t sourcePID, int32_t ownPID) {
    return userData != injectorMarker && sourcePID != static_cast<int64_t>(ownPID);
  }
};

}  // namespace halvern::agent::access
