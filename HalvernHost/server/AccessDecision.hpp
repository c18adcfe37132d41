#pragma once

#include <optional>
#include <string_view>

namespace halvern::halvern_host::server {

// The answer to a guest's access request, why an access ended, and why a
// request ended before an answer; each with its wire text.
enum class AccessDecision { control, view, deny, unavailable };
enum class AccessEndReason { guest, mac, owner, limit, error, locked, paused };
enum class AccessCancelReason { canceled, expired, ended };

[[nodiscard]] constexpr std::string_view wireText(AccessDecision d) {
  constexpr std::string_view texts[] = {"control", "view", "deny", "unavailable"};
  return texts[static_cast<int>(d)];
}
[[nodiscard]] constexpr std::string_view wireText(AccessEndReason r) {
  constexpr std::string_view texts[] = {"guest", "mac", "owner", "limit", "error", "locked", "paused"};
  return texts[static_cast<int>(r)];
}
[[nodiscard]] constexpr std::string_view wireText(AccessCancelReason r) {
  constexpr std::string_view texts[] = {"canceled", "expired", "ended"};
  return texts[static_cast<int>(r)];
}

// From the wire text; nothing for a text that is not listed.
template <typename E>
[[nodiscard]] constexpr std::optional<E> fromWireText(std::string_view text, int count) {
  for (int i = 0; i < count; ++i) {
    if (wireText(static_cast<E>(i)) == text) return static_cast<E>(i);
  }
  return std::nullopt;
}
[[nodiscard]] constexpr std::optional<AccessDecision> accessDecision(std::string_view t) {
  return fromWireText<AccessDecision>(t, 4);
}
[[nodiscard]] constexpr std::optional<AccessEndReason> accessEndReason(std::string_view t) {
  return fromWireText<AccessEndReason>(t, 7);
}
[[nodiscard]] constexpr std::optional<AccessCancelReason> accessCancelReason(std::string_view t) {
  return fromWireText<AccessCancelReason>(t, 3);
}

}  // namespace halvern::halvern_host::server
