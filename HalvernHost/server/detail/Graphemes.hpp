#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace halvern::halvern_host::server::detail {

// User-perceived characters (extended grapheme clusters) of UTF-8 text.
[[nodiscard]] size_t graphemeCount(std::string_view utf8);
// The first `count` user-perceived characters.
[[nodiscard]] std::string graphemePrefix(std::string_view utf8, size_t count);

}  // namespace halvern::halvern_host::server::detail
