/*
 * Gives each refusal its own log text through a switch without a default, so a compiler can warn
 * when a new case has none.
 */
#include "HalvernHost/server/TicketFailure.hpp"

namespace halvern::halvern_host::server {

std::string_view TicketFailure::text() const {
  switch (value_) {
    case malformed: return "malformed";
    case badSignature: return "badSignature";
    case expired: return "expired";
    case wrongMac: return "wrongMac";
    case wrongPeer: return "wrongPeer";
    case wrongAccount: return "wrongAccount";
    case notApproved: return "notApproved";
    case tooFarAhead: return "tooFarAhead";
    case unknownKey: return "unknownKey";
    case uncertified: return "uncertified";
  }
  // Reached only by a value outside the named cases.
  return "malformed";
}

}  // namespace halvern::halvern_host::server
