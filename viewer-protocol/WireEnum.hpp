#pragma once

// Enumerations that travel as text. Each one specialises WireEnum next to its
// declaration with the table of its cases, in declaration order:
//
//   template <> struct WireEnum<DeviceKind> {
//     static constexpr std::array<std::pair<DeviceKind, std::string_view>, 2> cases{...};
//     static constexpr DeviceKind fallback = ...;  // optional: JSON reads unknown text as this
//   };
//
// and gets from here its case list, its text, its strict parse, its JSON form
// and a base::JsonDecode specialisation. The table order is significant: other
// formats number the cases 1, 2, 3 … in that order.

#include <array>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

#include "base/Json.hpp"

namespace halvern::viewer_protocol {

template <typename E>
struct WireEnum;

template <typename E>
concept WireEnumeration = std::is_enum_v<E> && requires {
  WireEnum<E>::cases;
};

// Every case, in table order.
template <WireEnumeration E>
inline constexpr auto allCases = [] {
  constexpr const auto& table = WireEnum<E>::cases;
  std::array<E, table.size()> out{};
  for (std::size_t i = 0; i < table.size(); ++i) out[i] = table[i].first;
  return out;
}();

template <WireEnumeration E>
[[nodiscard]] constexpr std::string_view toString(E value) {
  for (const auto& [c, text] : WireEnum<E>::cases)
    if (c == value) return text;
  return {};  // unreachable for a declared case
}

// Exact, case-sensitive match of a wire text; no trimming, no fallback.
template <WireEnumeration E>
[[nodiscard]] constexpr std::optional<E> fromWireText(std::string_view text) {
  for (const auto& [c, t] : WireEnum<E>::cases)
    if (t == text) return c;
  return std::nullopt;
}

template <WireEnumeration E>
[[nodiscard]] base::Json toJson(E value) {
  return base::Json(std::string(toString(value)));
}

// Lets nlohmann write these enumerations as their text (inside optionals and
// lists too) instead of their underlying integer.
template <WireEnumeration E>
void to_json(base::Json& j, E value) {
  j = std::string(toString(value));
}

template <WireEnumeration E>
inline constexpr bool hasWireFallback = requires {
  WireEnum<E>::fallback;
};

}  // namespace halvern::viewer_protocol

namespace halvern::base {

// A JSON string holding a wire text. Any other JSON type fails; an unknown
// text fails too unless the enumeration names a fallback case.
template <typename E>
requires viewer_protocol::WireEnumeration<E>
struct JsonDecode<E> {
  static JsonResult<E> decode(const Json& v, std::string_view key) {
    if (!v.is_string()) return std::unexpected(JsonError::typeMismatch(key, "string"));
    if (auto known = viewer_protocol::fromWireText<E>(v.get_ref<const std::string&>())) return *known;
    if constexpr (viewer_protocol::hasWireFallback<E>) {
      return viewer_protocol::WireEnum<E>::fallback;
    } else {
      return std::unexpected(JsonError::corrupted(key, "unknown value"));
    }
  }
};

}  // namespace halvern::base
