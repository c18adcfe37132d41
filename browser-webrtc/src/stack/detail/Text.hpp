#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace halvern::browser_webrtc::stack::detail {

[[nodiscard]] std::string_view trim(std::string_view text);
[[nodiscard]] std::string lower(std::string_view text);
// 0..15, or -1 for a character that is not a hex digit.
[[nodiscard]] int hexValue(char c);
// Splits on runs of spaces and tabs.
[[nodiscard]] std::vector<std::string_view> words(std::string_view text);
// A decimal number that fits in uint64_t, digits only.
[[nodiscard]] std::optional<uint64_t> parseUnsigned(std::string_view text);

}  // namespace halvern::browser_webrtc::stack::detail
