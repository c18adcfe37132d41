#pragma once

// One field list per record serves both directions: a record's .cpp holds a
// generic `fields(io, self)` that names every member with its JSON key, and
// `writeRecord` / `readRecord` run it with a writer or a reader. Optional
// members are written only when present and read as absent when missing or
// null; byte strings travel as standard base64.

#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "base/Bytes.hpp"
#include "base/Json.hpp"
#include "viewer-protocol/WireEnum.hpp"

namespace halvern::viewer_protocol::detail {

template <typename T>
struct IsVector : std::false_type {};
template <typename T>
struct IsVector<std::vector<T>> : std::true_type {};

// The JSON form of one field value.
template <typename T>
[[nodiscard]] base::Json jsonValue(const T& value) {
  if constexpr (std::is_same_v<T, base::Bytes>) {
    return base::Json(base::base64Encode(value));
  } else if constexpr (WireEnumeration<T>) {
    return toJson(value);
  } else if constexpr (requires { value.toJson(); }) {
    return value.toJson();
  } else if constexpr (IsVector<T>::value) {
    base::Json array = base::Json::array();
    for (const auto& element : value) array.push_back(jsonValue(element));
    return array;
  } else {
    static_assert(std::is_arithmetic_v<T> || std::is_same_v<T, std::string>, "no JSON form for this field type");
    return base::Json(value);
  }
}

class FieldWriter {
 public:
  explicit FieldWriter(base::Json& object) : object_(object) {}

  template <typename T>
  void operator()(std::string_view key, const T& value) {
    object_[std::string(key)] = jsonValue(value);
  }
  template <typename T>
  void operator()(std::string_view key, const std::optional<T>& value) {
    if (value) object_[std::string(key)] = jsonValue(*value);
  }

 private:
  base::Json& object_;
};

// Reads members in field order and keeps the first failure; later fields
// are skipped once one has failed.
class FieldReader {
 public:
  explicit FieldReader(base::JsonObject object) : object_(object) {}

  template <typename T>
  void operator()(std::string_view key, T& out) {
    if (error_) return;
    auto value = object_.required<T>(key);
    if (value) {
      out = std::move(*value);
    } else {
      error_ = std::move(value.error());
    }
  }
  template <typename T>
  void operator()(std::string_view key, std::optional<T>& out) {
    if (error_) return;
    auto value = object_.optional<T>(key);
    if (value) {
      out = std::move(*value);
    } else {
      error_ = std::move(value.error());
    }
  }

  [[nodiscard]] const std::optional<base::JsonError>& error() const { return error_; }
  [[nodiscard]] const base::JsonObject& object() const { return object_; }

 private:
  base::JsonObject object_;
  std::optional<base::JsonError> error_;
};

template <typename Record, typename Fields>
[[nodiscard]] base::Json writeRecord(const Record& record, Fields fields) {
  base::Json object = base::Json::object();
  FieldWriter writer(object);
  fields(writer, record);
  return object;
}

template <typename Record, typename Fields>
[[nodiscard]] base::JsonResult<Record> readRecord(const base::Json& json, Fields fields) {
  auto object = base::JsonObject::of(json);
  if (!object) return std::unexpected(std::move(object.error()));
  FieldReader reader(*object);
  Record record{};
  fields(reader, record);
  if (reader.error()) return std::unexpected(*reader.error());
  return record;
}

}  // namespace halvern::viewer_protocol::detail
