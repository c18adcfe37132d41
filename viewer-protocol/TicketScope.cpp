/*
 * Maps a ticket's scope to its claim and back: field() gives the word to write, and read() judges
 * that word along with the ticket's other claims. A session writes no claim, and no claim reads as
 * a session, so the two agree.
 */
#include "viewer-protocol/TicketScope.hpp"

namespace halvern::viewer_protocol {

std::string_view TicketScope::rawValue() const { return value_ == preview ? "preview" : "session"; }

std::optional<std::string_view> TicketScope::field() const {
  if (value_ == preview) return "preview";
  return std::nullopt;
}

std::expected<TicketScope, TicketScope::Failure> TicketScope::read(std::optional<std::string_view> claim, bool hasKeyID,
                                                                   bool hasRole, bool hasMaxSession, bool hasProbe) {
  // Returns before the flags are looked at, so they never refuse a session.
  if (!claim) return TicketScope(session);
  // A session is never claimed explicitly; only the exact word counts.
  if (*claim != "preview") return std::unexpected(Failure::unknownValue);
  if (!hasKeyID) return std::unexpected(Failure::needsKeyID);
  if (hasRole) return std::unexpected(Failure::withRole);
  if (hasMaxSession) return std::unexpected(Failure::withMaxSession);
  if (hasProbe) return std::unexpected(Failure::withProbe);
  return TicketScope(preview);
}

}  // namespace halvern::viewer_protocol
