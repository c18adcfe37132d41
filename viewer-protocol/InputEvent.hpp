#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include "base/Bytes.hpp"
#include "viewer-protocol/ByteReader.hpp"
#include "viewer-protocol/ByteWriter.hpp"
#include "viewer-protocol/ModifierFlags.hpp"
#include "viewer-protocol/MouseButton.hpp"
#include "viewer-protocol/PointerState.hpp"
#include "viewer-protocol/ScrollPhase.hpp"
#include "viewer-protocol/WireError.hpp"

namespace halvern::viewer_protocol {

// One keyboard, pointer or scroll event of a viewer. On the wire each case
// starts with its one-byte code (key 1 ... pointer 8, releaseAll 7).
struct InputEvent {
  struct Key {
    uint16_t code = 0;  // virtual key code
    bool down = false;
    ModifierFlags modifiers;
    bool operator==(const Key&) const = default;
  };
  struct Text {
    std::string text;  // UTF-8, sent as a whole
    bool operator==(const Text&) const = default;
  };
  struct MouseAbsolute {
    float x = 0;  // fractions 0 to 1 of the shown display
    float y = 0;
    bool operator==(const MouseAbsolute&) const = default;
  };
  struct MouseRelative {
    float dx = 0;  // points
    float dy = 0;
    bool operator==(const MouseRelative&) const = default;
  };
  struct Button {
    MouseButton button = MouseButton::left;
    bool down = false;
    bool operator==(const Button&) const = default;
  };
  struct Scroll {
    float dx = 0;
    float dy = 0;
    ScrollPhase phase = ScrollPhase::none;
    ScrollPhase momentum = ScrollPhase::none;
    bool continuous = false;
    bool operator==(const Scroll&) const = default;
  };
  struct ReleaseAll {
    bool operator==(const ReleaseAll&) const = default;
  };
  using Value = std::variant<Key, Text, MouseAbsolute, MouseRelative, Button, Scroll, PointerState, ReleaseAll>;

  // A reader clamps relative motion and scroll deltas to +-16384.
  static constexpr float maxRelativeMotion = 16384.0f;
  static constexpr float maxScrollDelta = 16384.0f;

  Value value;

  InputEvent() : value(ReleaseAll{}) {}
  template <typename T>
    requires std::is_constructible_v<Value, T&&> && (!std::is_same_v<std::remove_cvref_t<T>, InputEvent>)
  InputEvent(T&& v) : value(std::forward<T>(v)) {}  // NOLINT: implicit by design
  // Out of line: g++ 12 inlines the variant's copy into vector growth and
  // then warns of uninitialised members (a false positive) in callers.
  InputEvent(const InputEvent& other);
  InputEvent(InputEvent&& other) noexcept;
  InputEvent& operator=(const InputEvent& other);
  InputEvent& operator=(InputEvent&& other) noexcept;
  ~InputEvent();

  // Appends the event's binary form, as held (no clamping). A text of more
  // than 65,535 UTF-8 bytes fails with tooLarge (the byte count) and writes
  // nothing.
  [[nodiscard]] WireResult<void> encode(ByteWriter& writer) const;
  // Reads one event. Non-finite floats fail; coordinates and deltas are
  // clamped; enumerations and booleans are strict.
  [[nodiscard]] static WireResult<InputEvent> decode(ByteReader& reader);

  // The events back to back with no sequence number, as one stream frame:
  // a 4-byte big-endian length, then the body. A body above 1,048,576 bytes
  // fails with tooLarge (its length).
  [[nodiscard]] static WireResult<base::Bytes> frame(std::span<const InputEvent> events);
  // The events of an unframed body, read until it is used up; the first
  // malformed event fails the whole body.
  [[nodiscard]] static WireResult<std::vector<InputEvent>> decodeBatch(base::ByteView body);

  bool operator==(const InputEvent&) const = default;
};

}  // namespace halvern::viewer_protocol
