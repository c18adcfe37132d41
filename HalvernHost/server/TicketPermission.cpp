/*
 * Maps a guest permission to its ticket text and back; the match is by exact bytes, so "View" or
 * "view " gives nothing.
 */
#include "HalvernHost/server/TicketPermission.hpp"

namespace halvern::halvern_host::server {

std::string_view rawValue(TicketPermission permission) {
  return permission == TicketPermission::view ? "view" : "control";
}

std::optional<TicketPermission> ticketPermission(std::string_view text) {
  if (text == "control") return TicketPermission::control;
  if (text == "view") return TicketPermission::view;
  return std::nullopt;
}

}  // namespace halvern::halvern_host::server
