#pragma once

// Helpers for writing records: optional members only when present, lists of
// records and of raw-value enumerations.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "HostControl/detail/RawValue.hpp"
#include "base/Json.hpp"

namespace halvern::host_control::detail {

template <typename T>
base::Json jsonOf(const T& value) {
  if constexpr (RawValueEnum<T>) {
    return toJson(value);
  } else if constexpr (requires { value.toJson(); }) {
    return value.toJson();
  } else {
    return base::Json(value);
  }
}

template <typename T>
base::Json jsonOf(const std::vector<T>& values) {
  base::Json array = base::Json::array();
  for (const auto& v : values) array.push_back(jsonOf(v));
  return array;
}

template <typename T>
void putOptional(base::Json& object, std::string_view key, const std::optional<T>& value) {
  if (value) object[std::string(key)] = jsonOf(*value);
}

}  // namespace halvern::host_control::detail
