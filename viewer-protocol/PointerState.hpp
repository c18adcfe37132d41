#pragma once

#include <cstdint>
#include <variant>

#include "viewer-protocol/ByteReader.hpp"
#include "viewer-protocol/ByteWriter.hpp"
#include "viewer-protocol/WireError.hpp"

namespace halvern::viewer_protocol {

// The whole state of the pointer, sent repeatedly (datagram type 8 and the
// pointer input event).
struct PointerState {
  // Fractions 0 to 1 of the shown display.
  // No member initialisers: the variant must be default-constructible
  // inside this still incomplete class; {} gives zeros.
  struct AbsoluteMotion {
    float x;
    float y;
    bool operator==(const AbsoluteMotion&) const = default;
  };
  // Running totals of relative motion in 1/64 point; the receiver applies
  // the change since the last state it applied.
  struct RelativeMotion {
    int32_t totalX;
    int32_t totalY;
    bool operator==(const RelativeMotion&) const = default;
  };
  using Motion = std::variant<AbsoluteMotion, RelativeMotion>;

  static constexpr float relativeUnitsPerPoint = 64.0f;
  // Bytes of the state without a type byte.
  static constexpr int encodedSize = 18;

  uint32_t seq = 0;         // compared with serialNewer
  uint32_t afterBatch = 0;  // the input batch to apply before this state
  uint8_t buttons = 0;      // bit n: the MouseButton of raw value n is down
  Motion motion;

  // Appends the 18 bytes; writes the values as held.
  void encode(ByteWriter& writer) const;
  // Reads 18 bytes. Absolute coordinates must be finite and are clamped to
  // 0...1; relative totals are taken as they are.
  [[nodiscard]] static WireResult<PointerState> decode(ByteReader& reader);

  bool operator==(const PointerState&) const = default;
};

}  // namespace halvern::viewer_protocol
