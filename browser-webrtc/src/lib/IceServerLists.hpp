#pragma once

#include <optional>
#include <string_view>
#include <vector>

#include "base/SocketAddress.hpp"
#include "browser-webrtc/src/turn/TurnServerEntry.hpp"

namespace halvern::browser_webrtc {

// STUN servers from a comma-separated text of numeric socket addresses
// ("192.0.2.1:3478, [2001:db8::1]:3478"). Items are trimmed; items that do
// not parse (host names, empty items) are skipped. No text: an empty list.
[[nodiscard]] std::vector<base::SocketAddress> parseStunList(std::optional<std::string_view> text);

// TURN servers, one per line: address, user name and credential separated
// by TAB. Lines end in LF or CR LF. The address is trimmed and numeric; the
// user name and credential are taken as they are and must not be empty. A
// line of another shape is skipped. No text: an empty list.
[[nodiscard]] std::vector<TurnServerEntry> parseTurnLines(std::optional<std::string_view> text);

}  // namespace halvern::browser_webrtc
