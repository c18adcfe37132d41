/*
 * A caller builds a Reader on one JSON value, calls `required` or `optional` for each member, and
 * passes the filled record to `finish`. Once an error is stored, later reads do nothing, so a
 * single check at the end is enough.
 */
#pragma once

// Reads the members of one record into its fields, remembering the first
// failure; `finish` gives the record or that failure.

#include <optional>
#include <string_view>
#include <utility>

#include "HostControl/detail/RawValue.hpp"
#include "base/Json.hpp"

namespace halvern::host_control::detail {

class Reader {
 public:
  Reader(const base::Json& json, std::string_view name) {
    auto o = base::JsonObject::of(json, name);
    if (o) {
      object_.emplace(*o);
    } else {
      error_ = o.error();
    }
  }

  template <typename T>
  void required(std::string_view key, T& field) {
    if (error_ || !object_) return;
    auto v = object_->required<T>(key);
    if (v) {
      field = std::move(*v);
    } else {
      error_ = v.error();
    }
  }

  template <typename T>
  void optional(std::string_view key, std::optional<T>& field) {
    if (error_ || !object_) return;
    auto v = object_->optional<T>(key);
    if (v) {
      field = std::move(*v);
    } else {
      error_ = v.error();
    }
  }

  template <typename T>
  [[nodiscard]] base::JsonResult<T> finish(T value) {
    // Fields read before the failure have already been changed in the caller's record, but the
    // copy passed in here is dropped.
    if (error_) return std::unexpected(*error_);
    return value;
  }

 private:
  std::optional<base::JsonObject> object_;
  std::optional<base::JsonError> error_;
};

}  // namespace halvern::host_control::detail
