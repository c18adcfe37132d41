/*
 * Decides once per process whether debug lines are wanted, and writes them with a short timestamp.
 */
#include "browser-webrtc/src/lib/detail/DebugLine.hpp"

#include <fmt/format.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>

namespace halvern::browser_webrtc::detail {

bool debugEnabled() {
  static const bool enabled = std::getenv("HALVERN_WEBRTC_DEBUG") != nullptr;
  return enabled;
}

void writeDebugLine(std::string_view line) {
  const auto since = std::chrono::system_clock::now().time_since_epoch();
  const long long micros = std::chrono::duration_cast<std::chrono::microseconds>(since).count();
  // Wraps every 100 s: 123.456789 s becomes 23456.789 ms.
  const double ms = micros < 0 ? 0.0 : static_cast<double>(micros % 100'000'000) / 1000.0;
  const std::string text = fmt::format("[hvw {:9.3f}] {}\n", ms, line);
  // A single write keeps lines from different threads whole.
  std::fwrite(text.data(), 1, text.size(), stderr);
}

}  // namespace halvern::browser_webrtc::detail
