#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>

namespace halvern::halvern_host::server {

// Where a session came from: the ticket's account and the account server's
// session id (absent on tickets of the older form). Compared and hashed
// field by field.
struct TicketOrigin {
  std::string account;
  std::optional<std::string> sid;

  bool operator==(const TicketOrigin&) const = default;
};

}  // namespace halvern::halvern_host::server

template <>
struct std::hash<halvern::halvern_host::server::TicketOrigin> {
  size_t operator()(const halvern::halvern_host::server::TicketOrigin& origin) const noexcept {
    const size_t a = std::hash<std::string>{}(origin.account);
    const size_t s = origin.sid ? std::hash<std::string>{}(*origin.sid) : 0x9e3779b97f4a7c15ULL;
    return a ^ (s + 0x9e3779b97f4a7c15ULL + (a << 6) + (a >> 2));
  }
};
