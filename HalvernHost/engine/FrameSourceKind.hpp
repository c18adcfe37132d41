#pragma once

#include <variant>

namespace halvern::halvern_host::engine {

// What produces a session's pictures.
struct FrameSourceKind {
  struct Screen {
    bool operator==(const Screen&) const = default;
  };
  // A new test picture at every tick.
  struct Synthetic {
    bool operator==(const Synthetic&) const = default;
  };
  // One test picture, never another.
  struct StillSynthetic {
    bool operator==(const StillSynthetic&) const = default;
  };
  // The first picture, nothing new for `seconds`, then a moving picture.
  struct StillThenMoving {
    double seconds = 0;
    bool operator==(const StillThenMoving&) const = default;
  };

  std::variant<Screen, Synthetic, StillSynthetic, StillThenMoving> value = Screen{};

  [[nodiscard]] bool isScreen() const { return std::holds_alternative<Screen>(value); }
  bool operator==(const FrameSourceKind&) const = default;
};

enum class AudioSourceKind { system, synthetic, none };

}  // namespace halvern::halvern_host::engine
