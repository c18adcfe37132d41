#pragma once

#include <cstdint>

namespace halvern::host_control {

// Errors of the frame layer; no texts (callers log or map them).
struct FrameError {
  enum class Kind {
    tooLarge,     // `count`: the body length or announced length above the limit
    malformed,    // a body that does not decode as the expected frame
    unencodable,  // a value JSON cannot carry (a non-finite number, text that is not UTF-8)
  };
  Kind kind = Kind::malformed;
  int64_t count = 0;

  [[nodiscard]] static constexpr FrameError tooLarge(int64_t n) { return {Kind::tooLarge, n}; }
  [[nodiscard]] static constexpr FrameError malformed() { return {Kind::malformed, 0}; }
  [[nodiscard]] static constexpr FrameError unencodable() { return {Kind::unencodable, 0}; }

  bool operator==(const FrameError&) const = default;
};

}  // namespace halvern::host_control
