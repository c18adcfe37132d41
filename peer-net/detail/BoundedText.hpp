#pragma once

#include <string>
#include <string_view>

namespace halvern::peer_net::detail {

// Peer text kept for errors and logs: at most maxBytes, cut at a UTF-8
// character boundary.
inline std::string boundedText(std::string_view text, size_t maxBytes = 128) {
  if (text.size() <= maxBytes) return std::string(text);
  size_t end = maxBytes;
  while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
  return std::string(text.substr(0, end));
}

}  // namespace halvern::peer_net::detail
