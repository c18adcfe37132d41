#pragma once

// What the server link needs of the browser host to serve a browser's
// offer: accept it (with the checks the ticket asked for) and add remote
// candidates to the new session. The browser host implements it.
//
// The server link calls accept() and localAddresses() on its link strand,
// one offer at a time, and addRemoteCandidate() from the task that resolves
// the offer's multicast-DNS candidates; the callee may call back into the
// server link (send, setters) but must not block for long.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>

#include "HalvernHost/server/LocalAddresses.hpp"
#include "HalvernHost/server/SessionRole.hpp"
#include "HalvernHost/server/TicketOrigin.hpp"

namespace halvern::halvern_host::server {

class BrowserOfferHost {
 public:
  struct Offer {
    std::string sdp;
    std::string expectedFingerprint;
    SessionRole role = SessionRole::owner();
    TicketOrigin origin;
    std::optional<int64_t> maxSessionSeconds;
    bool probe = false;
    bool preview = false;
  };
  struct Accepted {
    uint64_t session = 0;
    std::string answerSDP;
  };

  virtual ~BrowserOfferHost() = default;
  // The answer, or a description of why the offer could not be taken.
  [[nodiscard]] virtual std::expected<Accepted, std::string> accept(const Offer& offer) = 0;
  [[nodiscard]] virtual LocalAddresses localAddresses() = 0;
  // Failures are the host's to ignore.
  virtual void addRemoteCandidate(const std::string& candidate, uint64_t session) = 0;
};

}  // namespace halvern::halvern_host::server
