#pragma once

// Enumerations whose JSON form is a raw-value text. A specialization of
// RawValues<E> lists the texts in case order; reading is exact and
// case-sensitive, and an unknown text fails the enclosing value.

#include <array>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>

#include "base/Json.hpp"

namespace halvern::host_control {

template <typename E>
struct RawValues;  // static constexpr std::array<std::string_view, N> names;

template <typename E>
concept RawValueEnum = std::is_enum_v<E> && requires { RawValues<E>::names; };

template <RawValueEnum E>
[[nodiscard]] constexpr std::string_view rawValue(E value) {
  return RawValues<E>::names[static_cast<size_t>(value)];
}

template <RawValueEnum E>
[[nodiscard]] constexpr std::optional<E> fromRawValue(std::string_view text) {
  const auto& names = RawValues<E>::names;
  for (size_t i = 0; i < names.size(); ++i) {
    if (names[i] == text) return static_cast<E>(i);
  }
  return std::nullopt;
}

template <RawValueEnum E>
[[nodiscard]] base::Json toJson(E value) {
  return base::Json(std::string(rawValue(value)));
}

}  // namespace halvern::host_control

namespace halvern::base {

template <halvern::host_control::RawValueEnum E>
struct JsonDecode<E> {
  static JsonResult<E> decode(const Json& v, std::string_view key) {
    if (!v.is_string()) return std::unexpected(JsonError::typeMismatch(key, "string"));
    auto value = halvern::host_control::fromRawValue<E>(v.get_ref<const std::string&>());
    if (!value) return std::unexpected(JsonError::corrupted(key, "unknown raw value"));
    return *value;
  }
};

}  // namespace halvern::base
