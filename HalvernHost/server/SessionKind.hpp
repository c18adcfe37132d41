#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace halvern::halvern_host::server {

// A native viewer application or a browser; written in JSON as its text.
enum class SessionKind : uint8_t { app, browser };

// "app" or "browser".
[[nodiscard]] constexpr std::string_view rawValue(SessionKind kind) {
  return kind == SessionKind::browser ? "browser" : "app";
}
// Exactly "app" or "browser"; nothing for any other text.
[[nodiscard]] constexpr std::optional<SessionKind> sessionKind(std::string_view text) {
  if (text == "app") return SessionKind::app;
  if (text == "browser") return SessionKind::browser;
  return std::nullopt;
}

}  // namespace halvern::halvern_host::server
