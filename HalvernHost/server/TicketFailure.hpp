#pragma once

#include <cstdint>
#include <string_view>

namespace halvern::halvern_host::server {

// Why a session ticket, or the ticket-key list, was refused. The numbering
// (the order of the cases) is stable.
class TicketFailure {
 public:
  enum Value : uint8_t {
    malformed,     // the token, the payload or a field breaks a format rule
    badSignature,  // the signature does not verify with the chosen key
    expired,       // exp lies more than the allowed skew in the past
    wrongMac,      // the ticket names another Mac
    wrongPeer,     // issued for another viewer key or certificate, or lacks that proof
    wrongAccount,  // an owner's ticket for another account, or the owner is not known yet
    notApproved,   // a guest ticket whose grant is not honoured
    tooFarAhead,   // exp lies too far in the future
    unknownKey,    // no usable pinned key for the ticket's kid
    uncertified,   // the signing key is not certified by a built-in root now
  };
  static constexpr int count = 10;

  constexpr TicketFailure(Value value) : value_(value) {}  // NOLINT: reads as the enumeration
  constexpr operator Value() const { return value_; }      // NOLINT

  // Whether fetching the server's ticket-key list again may cure the
  // refusal: true only for unknownKey and uncertified.
  [[nodiscard]] constexpr bool asksForKeyList() const { return value_ == unknownKey || value_ == uncertified; }
  // The case's name, for log lines ("ticket key: " + text).
  [[nodiscard]] std::string_view text() const;

 private:
  Value value_;
};

}  // namespace halvern::halvern_host::server
