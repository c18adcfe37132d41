#pragma once

#include <string_view>

namespace halvern::browser_webrtc::detail {

// Whether HALVERN_WEBRTC_DEBUG is present (any value); looked up once.
[[nodiscard]] bool debugEnabled();
// "[hvw <ms within 100 s>] <line>" on standard error.
void writeDebugLine(std::string_view line);

}  // namespace halvern::browser_webrtc::detail
