#pragma once

#include <string>

namespace halvern::browser_webrtc::stack::detail {

// The text of OpenSSL's error queue (emptied), or `fallback`.
[[nodiscard]] std::string takeOpenSslError(const char* fallback);

}  // namespace halvern::browser_webrtc::stack::detail
