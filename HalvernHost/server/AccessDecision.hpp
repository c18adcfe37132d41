#pragma once

#include <string_view>

namespace halvern::halvern_host::server {

// The answer to a guest's access request, and why an access ended; each
// with its wire text.
enum class AccessDecision { control, view, deny, unavailable };
enum class AccessEndReason { guest, mac, owner, limit, error, locked, paused };

[[nodiscard]] constexpr std::string_view wireText(AccessDecision d) {
  constexpr std::string_view texts[] = {"control", "view", "deny", "unavailable"};
  return texts[static_cast<int>(d)];
}
[[nodiscard]] constexpr std::string_view wireText(AccessEndReason r) {
  constexpr std::string_view texts[] = {"guest", "mac", "owner", "limit", "error", "locked", "paused"};
  return texts[static_cast<int>(r)];
}

}  // namespace halvern::halvern_host::server
