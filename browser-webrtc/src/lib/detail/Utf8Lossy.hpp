#pragma once

#include <string>
#include <string_view>

namespace halvern::browser_webrtc::detail {

// The text with every ill-formed UTF-8 sequence replaced by U+FFFD, one
// replacement per maximal ill-formed subpart (as Unicode recommends).
[[nodiscard]] std::string decodeUtf8Lossy(std::string_view bytes);

// Trims Unicode White_Space from both ends of well-formed UTF-8.
[[nodiscard]] std::string_view trimWhiteSpace(std::string_view text);

}  // namespace halvern::browser_webrtc::detail
