#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace halvern::admission::detail {

// The text in Unicode Normalization Form C; no value for text that is not
// well-formed UTF-8 or when the normaliser fails.
[[nodiscard]] std::optional<std::string> toNfc(std::string_view text);

}  // namespace halvern::admission::detail
