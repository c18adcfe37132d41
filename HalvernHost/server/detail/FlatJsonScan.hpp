#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/Bytes.hpp"

namespace halvern::halvern_host::server::detail {

// A bounded pre-check of bytes that are not authenticated yet: they must
// form one JSON object whose values are all scalars (strings, numbers,
// true, false, null), with no key twice. Nothing is built from the text
// but the decoded member names and string values; nested containers are
// refused outright, so depth is 1 and the work is linear in the length.
struct FlatJsonMember {
  enum class Kind : uint8_t { string, number, boolean, null };
  std::string key;    // decoded
  Kind kind = Kind::null;
  std::string text;   // the decoded value of a string; empty otherwise
};

// Nothing for text that is not such an object (including invalid UTF-8 or
// a lone surrogate escape), or that has more than `maxMembers` members.
[[nodiscard]] std::optional<std::vector<FlatJsonMember>> scanFlatJsonObject(base::ByteView text, size_t maxMembers);

}  // namespace halvern::halvern_host::server::detail
