#pragma once

// Browser ICE candidates that hide a local address behind a multicast-DNS
// name ("<uuid>.local"): picking the names out of an offer, choosing one
// usable address for a name, and rewriting its candidates with it.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace halvern::halvern_host::server::MdnsCandidates {

inline constexpr size_t maxNames = 8;

// 36 characters of UUID form (hex digits of either case) and ".local".
[[nodiscard]] bool isMdnsName(std::string_view host);
// The distinct names in the offer's candidate lines, at most eight, as written.
[[nodiscard]] std::vector<std::string> names(std::string_view sdp);
// The first IPv4 address, else the first IPv6 that is not link-local;
// loopback and texts that are not addresses never.
[[nodiscard]] std::optional<std::string> preferredAddress(const std::vector<std::string>& addresses);
// Each candidate line for `name` with the address in its place, as
// "candidate:..." texts in offer order.
[[nodiscard]] std::vector<std::string> rewrite(std::string_view sdp, std::string_view name, std::string_view address);

}  // namespace halvern::halvern_host::server::MdnsCandidates
