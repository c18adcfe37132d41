#pragma once

// Enumerations with payload cases: an object whose one key that names a
// case holds the payload object; keys naming no case are ignored.

#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "base/Json.hpp"

namespace halvern::host_control::detail {

// The index of the one key of `json` among `names` and its payload object;
// fails when there is not exactly one, or its value is not an object.
struct CaseMatch {
  size_t index;
  const base::Json* payload;
};

template <size_t N>
[[nodiscard]] base::JsonResult<CaseMatch> matchCase(const base::Json& json, const std::array<std::string_view, N>& names) {
  if (!json.is_object()) return std::unexpected(base::JsonError::typeMismatch("", "object"));
  std::optional<CaseMatch> found;
  for (auto it = json.begin(); it != json.end(); ++it) {
    for (size_t i = 0; i < N; ++i) {
      if (it.key() == names[i]) {
        if (found) return std::unexpected(base::JsonError::corrupted(it.key(), "two cases"));
        found = CaseMatch{i, &it.value()};
      }
    }
  }
  if (!found) return std::unexpected(base::JsonError::corrupted("", "no case"));
  if (!found->payload->is_object()) return std::unexpected(base::JsonError::typeMismatch(names[found->index], "object"));
  return *found;
}

[[nodiscard]] inline base::Json caseObject(std::string_view name, base::Json payload) {
  base::Json j = base::Json::object();
  j[std::string(name)] = std::move(payload);
  return j;
}

}  // namespace halvern::host_control::detail
