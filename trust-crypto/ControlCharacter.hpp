#pragma once

#include <string_view>

namespace halvern::trust_crypto {

// Whether the UTF-8 text holds a Unicode control character (general category
// Cc: U+0000 to U+001F and U+007F to U+009F). Format characters such as
// U+200B, private-use and unassigned scalars do not count.
[[nodiscard]] bool containsControlCharacter(std::string_view text);

}  // namespace halvern::trust_crypto
