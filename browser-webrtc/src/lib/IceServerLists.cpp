/*
 * Turns comma-separated STUN addresses and tab-separated TURN lines into lists of entries. An item
 * that does not parse is skipped without affecting the others, and an absent text gives an empty
 * list.
 */
#include "browser-webrtc/src/lib/IceServerLists.hpp"

#include <string>

#include "browser-webrtc/src/lib/detail/Utf8Lossy.hpp"

namespace halvern::browser_webrtc {
namespace {

// Splits at every `separator`; n separators give n + 1 items.
std::vector<std::string_view> split(std::string_view text, char separator) {
  std::vector<std::string_view> items;
  size_t start = 0;
  for (;;) {
    // An empty text still gives one empty item, and "a,,b" gives "a", "" and "b".
    const size_t at = text.find(separator, start);
    if (at == std::string_view::npos) {
      items.push_back(text.substr(start));
      return items;
    }
    items.push_back(text.substr(start, at - start));
    start = at + 1;
  }
}

}  // namespace

std::vector<base::SocketAddress> parseStunList(std::optional<std::string_view> text) {
  std::vector<base::SocketAddress> servers;
  if (!text) return servers;
  // Kept in a named string because the items from split are views into it.
  const std::string decoded = detail::decodeUtf8Lossy(*text);
  for (const auto item : split(decoded, ',')) {
    if (auto address = base::parseSocketAddress(detail::trimWhiteSpace(item))) servers.push_back(*address);
  }
  return servers;
}

std::vector<TurnServerEntry> parseTurnLines(std::optional<std::string_view> text) {
  std::vector<TurnServerEntry> entries;
  if (!text) return entries;
  const std::string decoded = detail::decodeUtf8Lossy(*text);
  std::string_view rest = decoded;
  while (!rest.empty()) {
    const size_t end = rest.find('\n');
    std::string_view line = rest.substr(0, end);
    rest = end == std::string_view::npos ? std::string_view{} : rest.substr(end + 1);
    // A carriage return is cut only in front of a newline; on an unterminated last line it stays
    // in the password.
    if (end != std::string_view::npos && !line.empty() && line.back() == '\r') line.remove_suffix(1);
    const auto fields = split(line, '\t');
    // A tab inside a password makes four fields, so that line is skipped. Spaces are trimmed from
    // the address only.
    if (fields.size() != 3 || fields[1].empty() || fields[2].empty()) continue;
    const auto server = base::parseSocketAddress(detail::trimWhiteSpace(fields[0]));
    if (!server) continue;
    entries.push_back({*server, std::string(fields[1]), std::string(fields[2])});
  }
  return entries;
}

}  // namespace halvern::browser_webrtc
