#pragma once

#include <cstdint>
#include <variant>

#include "viewer-protocol/MacState.hpp"

namespace halvern::halvern_host::engine {

// The raw conditions of the machine, folded into the MacState viewers see.
// A plain value: its owner guards it.
struct MacStateTracker {
  enum class CaptureOutcome : uint8_t { notStarted, running, failed };

  struct DisplayAsleep {
    bool value = false;
    bool operator==(const DisplayAsleep&) const = default;
  };
  struct ScreenLocked {
    bool value = false;
    bool operator==(const ScreenLocked&) const = default;
  };
  struct OnConsole {
    bool value = true;
    bool operator==(const OnConsole&) const = default;
  };
  struct Capture {
    CaptureOutcome value = CaptureOutcome::notStarted;
    bool operator==(const Capture&) const = default;
  };
  struct Permissions {
    bool screenRecording = true;
    bool input = true;
    bool operator==(const Permissions&) const = default;
  };
  using Event = std::variant<DisplayAsleep, ScreenLocked, OnConsole, Capture, Permissions>;

  bool displayAsleep = false;
  bool locked = false;
  bool onConsole = true;
  CaptureOutcome capture = CaptureOutcome::notStarted;
  bool screenRecording = true;
  bool input = true;

  bool operator==(const MacStateTracker&) const = default;

  // The derived state; input is ok or viewOnly (the engine substitutes
  // disabledByPolicy for a session that may not send input).
  [[nodiscard]] viewer_protocol::MacState state() const;
  // Applies one event; true when the derived state changed.
  bool apply(const Event& event);
};

}  // namespace halvern::halvern_host::engine
