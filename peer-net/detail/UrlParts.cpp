/*
 * Splits a URL text into scheme, host and port in one pass from left to right, giving up at the
 * first part that breaks the rules. Nothing is decoded or lowercased on the way, so callers
 * comparing hosts or schemes have to fold case themselves.
 */
#include "peer-net/detail/UrlParts.hpp"

#include <cctype>

namespace halvern::peer_net::detail {

std::string lowercased(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

std::optional<UrlParts> UrlParts::parse(std::string_view text) {
  const auto colon = text.find(':');
  if (colon == std::string_view::npos || colon == 0) return std::nullopt;
  UrlParts parts;
  parts.scheme = std::string(text.substr(0, colon));
  if (!std::isalpha(static_cast<unsigned char>(parts.scheme[0]))) return std::nullopt;
  for (char c : parts.scheme) {
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '+' && c != '-' && c != '.') return std::nullopt;
  }
  std::string_view rest = text.substr(colon + 1);
  for (char c : rest) {
    // The cast makes bytes from 0x80 up compare as large values, so non-ASCII text passes while
    // spaces and control characters fail.
    if (static_cast<unsigned char>(c) <= 0x20 || c == 0x7F) return std::nullopt;
  }
  if (!rest.starts_with("//")) return parts;
  rest.remove_prefix(2);
  std::string_view authority = rest.substr(0, rest.find_first_of("/?#"));
  // Drops user info up to the last '@': "a@b@host" leaves "host".
  if (const auto at = authority.rfind('@'); at != std::string_view::npos) authority.remove_prefix(at + 1);
  std::string_view portText;
  if (authority.starts_with("[")) {
    const auto close = authority.find(']');
    if (close == std::string_view::npos) return std::nullopt;
    parts.host = std::string(authority.substr(0, close + 1));
    std::string_view after = authority.substr(close + 1);
    if (!after.empty()) {
      if (after[0] != ':') return std::nullopt;
      portText = after.substr(1);
    }
  } else {
    const auto portColon = authority.find(':');
    parts.host = std::string(authority.substr(0, portColon));
    // Splits at the first colon, so an unbracketed "::1" gives the port text ":1" and fails the
    // digit check.
    if (portColon != std::string_view::npos) portText = authority.substr(portColon + 1);
    for (char c : parts.host) {
      if (c == '[' || c == ']') return std::nullopt;
    }
  }
  // "host:" is accepted and leaves the port absent.
  if (!portText.empty()) {
    uint32_t port = 0;
    for (char c : portText) {
      if (!std::isdigit(static_cast<unsigned char>(c))) return std::nullopt;
      port = port * 10 + static_cast<uint32_t>(c - '0');
      // Checked at every digit, so port stays at or below 655359 and cannot overflow, however long
      // the text.
      if (port > 65535) return std::nullopt;
    }
    parts.port = static_cast<uint16_t>(port);
  }
  return parts;
}

}  // namespace halvern::peer_net::detail
