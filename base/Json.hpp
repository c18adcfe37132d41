#pragma once

// A strict layer over nlohmann::json. Written JSON is compact with object
// members in ascending key order (the default object is a sorted map), every
// "/" escaped as "\/", and non-finite numbers refused. Reading checks JSON
// types and that each number fits its field exactly. Error descriptions are
// ours and never quote the input.

#include <nlohmann/json.hpp>

#include <cmath>
#include <concepts>
#include <expected>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "base/Base64.hpp"
#include "base/Bytes.hpp"

namespace halvern::base {

using Json = nlohmann::json;

struct JsonError {
  enum class Kind {
    syntax,           // not JSON at all
    typeMismatch,     // a value of the wrong JSON type
    keyNotFound,      // a required member is missing
    valueOutOfRange,  // a number the field cannot hold exactly
    dataCorrupted,    // a well-typed value that is not valid (bad base64, bad enum text)
    unwritable,       // a value that cannot be written faithfully (NaN, infinity, bad UTF-8)
  };
  Kind kind = Kind::syntax;
  std::string key;          // the member involved, where there is one
  std::string description;  // our own words

  bool operator==(const JsonError&) const = default;
  [[nodiscard]] std::string describe() const;

  [[nodiscard]] static JsonError typeMismatch(std::string_view key, std::string_view expected);
  [[nodiscard]] static JsonError keyNotFound(std::string_view key);
  [[nodiscard]] static JsonError outOfRange(std::string_view key);
  [[nodiscard]] static JsonError corrupted(std::string_view key, std::string_view what);
};

template <typename T>
using JsonResult = std::expected<T, JsonError>;

// Compact text of a value; fails with `unwritable` on a non-finite number or
// a string that is not UTF-8. Floats take their shortest round-trip digits,
// positional for decimal exponents -4 to 15 and exponent form otherwise, as
// Python's json writes them.
[[nodiscard]] JsonResult<std::string> writeJson(const Json& value);

// Parses any JSON text. Duplicate keys: the last one wins.
[[nodiscard]] JsonResult<Json> parseJson(ByteView text);

// True when the text has no zero byte, is well-formed UTF-8 and its first
// byte that is not JSON whitespace is "{".
[[nodiscard]] bool isJsonObjectText(ByteView text);

// The deepest bracket nesting of the raw text, counting "{" and "[" outside
// strings; the scan stops as soon as the depth exceeds `stopAbove`.
[[nodiscard]] int jsonNestingDepth(ByteView text, int stopAbove);

// Typed reading of one value. `key` only names the value in errors.
template <typename T>
struct JsonDecode;

template <>
struct JsonDecode<bool> {
  static JsonResult<bool> decode(const Json& v, std::string_view key) {
    if (!v.is_boolean()) return std::unexpected(JsonError::typeMismatch(key, "bool"));
    return v.get<bool>();
  }
};

template <>
struct JsonDecode<std::string> {
  static JsonResult<std::string> decode(const Json& v, std::string_view key) {
    if (!v.is_string()) return std::unexpected(JsonError::typeMismatch(key, "string"));
    return v.get<std::string>();
  }
};

template <std::integral T>
  requires(!std::same_as<T, bool>)
struct JsonDecode<T> {
  static JsonResult<T> decode(const Json& v, std::string_view key) {
    if (v.is_number_unsigned()) {
      const uint64_t u = v.get<uint64_t>();
      if (u > static_cast<uint64_t>(std::numeric_limits<T>::max())) return std::unexpected(JsonError::outOfRange(key));
      return static_cast<T>(u);
    }
    if (v.is_number_integer()) {
      const int64_t i = v.get<int64_t>();
      if constexpr (std::is_unsigned_v<T>) {
        if (i < 0 || static_cast<uint64_t>(i) > std::numeric_limits<T>::max())
          return std::unexpected(JsonError::outOfRange(key));
      } else {
        if (i < std::numeric_limits<T>::min() || i > std::numeric_limits<T>::max())
          return std::unexpected(JsonError::outOfRange(key));
      }
      return static_cast<T>(i);
    }
    if (v.is_number_float()) {
      // A float is accepted only when it names an integer the field holds exactly.
      const double d = v.get<double>();
      if (!std::isfinite(d) || std::trunc(d) != d) return std::unexpected(JsonError::outOfRange(key));
      // 2^64 and 2^63 are exact doubles; the bounds are exclusive.
      constexpr double upper = std::is_unsigned_v<T> ? 18446744073709551616.0 : 9223372036854775808.0;
      if (d >= upper || d < (std::is_unsigned_v<T> ? 0.0 : -9223372036854775808.0))
        return std::unexpected(JsonError::outOfRange(key));
      if constexpr (std::is_unsigned_v<T>) {
        const uint64_t u = static_cast<uint64_t>(d);
        if (u > std::numeric_limits<T>::max()) return std::unexpected(JsonError::outOfRange(key));
        return static_cast<T>(u);
      } else {
        const int64_t i = static_cast<int64_t>(d);
        if (i < std::numeric_limits<T>::min() || i > std::numeric_limits<T>::max())
          return std::unexpected(JsonError::outOfRange(key));
        return static_cast<T>(i);
      }
    }
    return std::unexpected(JsonError::typeMismatch(key, "integer"));
  }
};

template <std::floating_point T>
struct JsonDecode<T> {
  static JsonResult<T> decode(const Json& v, std::string_view key) {
    if (!v.is_number()) return std::unexpected(JsonError::typeMismatch(key, "number"));
    return static_cast<T>(v.get<double>());
  }
};

// Byte strings travel as standard base64 text with padding.
template <>
struct JsonDecode<Bytes> {
  static JsonResult<Bytes> decode(const Json& v, std::string_view key) {
    if (!v.is_string()) return std::unexpected(JsonError::typeMismatch(key, "base64 string"));
    auto bytes = base64Decode(v.get_ref<const std::string&>());
    if (!bytes) return std::unexpected(JsonError::corrupted(key, "base64"));
    return std::move(*bytes);
  }
};

template <typename T>
struct JsonDecode<std::vector<T>> {
  static JsonResult<std::vector<T>> decode(const Json& v, std::string_view key) {
    if (!v.is_array()) return std::unexpected(JsonError::typeMismatch(key, "array"));
    std::vector<T> out;
    out.reserve(v.size());
    for (const auto& element : v) {
      auto item = JsonDecode<T>::decode(element, key);
      if (!item) return std::unexpected(item.error());
      out.push_back(std::move(*item));
    }
    return out;
  }
};

// Records read themselves: `static JsonResult<T> fromJson(const Json&)`.
template <typename T>
  requires requires(const Json& j) {
    { T::fromJson(j) } -> std::same_as<JsonResult<T>>;
  }
struct JsonDecode<T> {
  static JsonResult<T> decode(const Json& v, std::string_view) { return T::fromJson(v); }
};

// The members of one JSON object. Unknown members are ignored; an optional
// member reads as absent when it is missing or null.
class JsonObject {
 public:
  [[nodiscard]] static JsonResult<JsonObject> of(const Json& value, std::string_view key = {}) {
    if (!value.is_object()) return std::unexpected(JsonError::typeMismatch(key, "object"));
    return JsonObject(value);
  }

  [[nodiscard]] bool has(std::string_view key) const { return object_->contains(key); }

  [[nodiscard]] JsonResult<const Json*> member(std::string_view key) const {
    auto it = object_->find(key);
    if (it == object_->end()) return std::unexpected(JsonError::keyNotFound(key));
    return &*it;
  }

  template <typename T>
  [[nodiscard]] JsonResult<T> required(std::string_view key) const {
    auto it = object_->find(key);
    if (it == object_->end()) return std::unexpected(JsonError::keyNotFound(key));
    return JsonDecode<T>::decode(*it, key);
  }

  template <typename T>
  [[nodiscard]] JsonResult<std::optional<T>> optional(std::string_view key) const {
    auto it = object_->find(key);
    if (it == object_->end() || it->is_null()) return std::optional<T>{};
    auto v = JsonDecode<T>::decode(*it, key);
    if (!v) return std::unexpected(v.error());
    return std::optional<T>(std::move(*v));
  }

  [[nodiscard]] const Json& json() const { return *object_; }

 private:
  explicit JsonObject(const Json& object) : object_(&object) {}
  const Json* object_;
};

// Writes an optional member only when it is present.
template <typename T>
void putOptional(Json& object, std::string_view key, const std::optional<T>& value) {
  if (value) object[std::string(key)] = *value;
}

}  // namespace halvern::base
