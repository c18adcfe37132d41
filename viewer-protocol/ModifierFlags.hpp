/*
 * Holds a set of modifier keys as one 32-bit mask, tested and changed by plain bit operations.
 * Bits that match no named constant survive insert and the union, and stay until a remove names
 * them.
 */
#pragma once

#include <cstdint>

namespace halvern::viewer_protocol {

// Keyboard modifier bits, with the values of the platform's keyboard event
// flags. All 32 bits are kept as received.
struct ModifierFlags {
  uint32_t rawValue = 0;

  // Only declared here, since the struct is incomplete inside its own body; the constexpr
  // definitions follow it.
  static const ModifierFlags capsLock;
  static const ModifierFlags shift;
  static const ModifierFlags control;
  static const ModifierFlags option;
  static const ModifierFlags command;
  static const ModifierFlags numericPad;
  static const ModifierFlags function;

  [[nodiscard]] constexpr bool contains(ModifierFlags other) const {
    // Asks for all bits of other, not just one: 0x20000 does not contain shift | control
    // (0x60000). An empty other is contained in any value.
    return (rawValue & other.rawValue) == other.rawValue;
  }
  constexpr void insert(ModifierFlags other) { rawValue |= other.rawValue; }
  constexpr void remove(ModifierFlags other) { rawValue &= ~other.rawValue; }
  [[nodiscard]] constexpr ModifierFlags operator|(ModifierFlags other) const {
    return ModifierFlags{rawValue | other.rawValue};
  }
  bool operator==(const ModifierFlags&) const = default;
};

inline constexpr ModifierFlags ModifierFlags::capsLock{0x10000};
inline constexpr ModifierFlags ModifierFlags::shift{0x20000};
inline constexpr ModifierFlags ModifierFlags::control{0x40000};
inline constexpr ModifierFlags ModifierFlags::option{0x80000};
inline constexpr ModifierFlags ModifierFlags::command{0x100000};
inline constexpr ModifierFlags ModifierFlags::numericPad{0x200000};
inline constexpr ModifierFlags ModifierFlags::function{0x800000};

}  // namespace halvern::viewer_protocol
