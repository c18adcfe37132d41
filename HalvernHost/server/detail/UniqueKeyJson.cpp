/*
 * Parses JSON while following the parser's events, because a repeated key can no longer be seen in
 * the finished value.
 */
#include "HalvernHost/server/detail/UniqueKeyJson.hpp"

#include <set>
#include <string>
#include <vector>

namespace halvern::halvern_host::server::detail {

using base::Json;
using base::JsonError;

base::JsonResult<Json> parseJsonUniqueKeys(base::ByteView text) {
  std::vector<std::set<std::string>> open;  // the keys seen in each open object
  bool duplicate = false;
  const Json::parser_callback_t watch = [&](int, Json::parse_event_t event, Json& parsed) {
    switch (event) {
      case Json::parse_event_t::object_start: open.emplace_back(); break;
      // Each nested object gets its own set, so {"a":{"a":1}} passes while {"a":1,"a":2} is
      // refused.
      case Json::parse_event_t::object_end:
        if (!open.empty()) open.pop_back();
        break;
      case Json::parse_event_t::key:
        if (!open.empty() && !open.back().insert(parsed.get<std::string>()).second) duplicate = true;
        break;
      default: break;
    }
    // Returning false would drop the element from the result.
    return true;
  };
  Json value = Json::parse(text.begin(), text.end(), watch, /*allow_exceptions=*/false, /*ignore_comments=*/false);
  // Syntax comes first: a broken text that also repeats a key is reported as malformed.
  if (value.is_discarded()) return std::unexpected(JsonError{JsonError::Kind::syntax, {}, "malformed json"});
  if (duplicate) return std::unexpected(JsonError{JsonError::Kind::dataCorrupted, {}, "a key named twice"});
  return value;
}

}  // namespace halvern::halvern_host::server::detail
