#pragma once

#include <cstdint>
#include <expected>
#include <string>

namespace halvern::viewer_protocol {

// The error of every binary format. Equality compares the case and its
// payload; factories leave the other payload fields at their defaults.
struct WireError {
  enum class Kind { unknownType, invalidValue, tooLarge, truncated };

  Kind kind = Kind::truncated;
  uint8_t type = 0;     // unknownType: the byte that names no type
  std::string text;     // invalidValue: field name and, where shown, the value
  int64_t count = 0;    // tooLarge: the offending count or length

  [[nodiscard]] static WireError unknownType(uint8_t byte) { return {Kind::unknownType, byte, {}, 0}; }
  [[nodiscard]] static WireError invalidValue(std::string text) { return {Kind::invalidValue, 0, std::move(text), 0}; }
  [[nodiscard]] static WireError tooLarge(int64_t count) { return {Kind::tooLarge, 0, {}, count}; }
  [[nodiscard]] static WireError truncated() { return {}; }

  bool operator==(const WireError&) const = default;

  // The case name and its value in parentheses: "unknownType(9)",
  // "invalidValue(utf8)", "tooLarge(70000)", "truncated".
  [[nodiscard]] std::string describe() const;
};

template <typename T>
using WireResult = std::expected<T, WireError>;

}  // namespace halvern::viewer_protocol
