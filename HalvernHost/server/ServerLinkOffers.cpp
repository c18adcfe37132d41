// Browser offers relayed by the account server: the ticket checks, the
// browser host's answer, and the offer's multicast-DNS candidates.
#include "HalvernHost/server/ServerLink.hpp"

#include <utility>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>

#include <set>

#include "HalvernHost/server/MdnsCandidates.hpp"

namespace halvern::halvern_host::server {

namespace asio = boost::asio;
using Ordered = nlohmann::ordered_json;

namespace {

Ordered reject(const std::string& sid, const char* code) { return {{"type", "reject"}, {"sid", sid}, {"code", code}}; }

// Line feed, vertical tab, form feed, carriage return, U+0085, U+2028, U+2029.
size_t lineBreakAt(std::string_view s, size_t i) {
  const auto c = static_cast<unsigned char>(s[i]);
  // CR LF counts as two breaks; the empty line between them matches no prefix, so the fingerprint
  // search is unaffected.
  if (c >= 0x0A && c <= 0x0D) return 1;
  if (c == 0xC2 && i + 1 < s.size() && static_cast<unsigned char>(s[i + 1]) == 0x85) return 2;
  if (c == 0xE2 && i + 2 < s.size() && static_cast<unsigned char>(s[i + 1]) == 0x80 &&
      (static_cast<unsigned char>(s[i + 2]) == 0xA8 || static_cast<unsigned char>(s[i + 2]) == 0xA9)) {
    return 3;
  }
  return 0;
}

// Adds the offer's resolved candidates to its session as they come. Its
// arguments are copied into the coroutine frame.
asio::awaitable<void> resolveOfferCandidates(std::shared_ptr<BrowserOfferHost> browsers,
                                             std::vector<std::string> names, std::string sdp,
                                             MdnsCandidates::Resolver resolver, std::set<std::string> local,
                                             uint64_t session) {
  // Named, not temporaries of the awaited call (g++ 12 destroys those twice).
  MdnsCandidates::Deliver deliver = [browsers, session](const std::vector<std::string>& candidates) {
    // The session number goes with each candidate, tying late results to the offer they came from.
    // The captured pointer keeps the browser host alive until the look-ups are done.
    for (const std::string& c : candidates) browsers->addRemoteCandidate(c, session);
  };
  const std::chrono::milliseconds timeout = std::chrono::seconds(1);
  auto delivered = co_await MdnsCandidates::resolve(std::move(names), std::move(sdp), std::move(resolver), timeout,
                                                    std::move(local), std::move(deliver));
  (void)delivered;
}

}  // namespace

// Walks the SDP line by line and returns the first match, so later fingerprint lines are ignored.
// A line with nothing after the prefix gives an empty string, not none.
std::optional<std::string> ServerLink::fingerprint(std::string_view sdp) {
  size_t start = 0;
  for (size_t i = 0; i <= sdp.size();) {
    // The end of the text counts as a one-byte break, so a last line without a line ending is
    // still examined; the step then moves `i` past the size and ends the loop.
    const size_t n = i < sdp.size() ? lineBreakAt(sdp, i) : 1;
    if (n == 0) {
      ++i;
      continue;
    }
    std::string_view line = sdp.substr(start, i - start);
    if (line.starts_with("a=fingerprint:")) {
      line.remove_prefix(14);
      while (!line.empty() && (line.front() == ' ' || line.front() == '\t')) line.remove_prefix(1);
      while (!line.empty() && (line.back() == ' ' || line.back() == '\t')) line.remove_suffix(1);
      return std::string(line);
    }
    i += n;
    start = i;
  }
  return std::nullopt;
}

// Checks run from the ticket to the browser access switch to the browser host, and each failure
// returns a reject at once. The caller must not hold `lock_`, which is taken here and is not
// recursive.
Ordered ServerLink::handleOffer(const std::string& sid, const std::string& sdp,
                                const std::optional<std::string>& ticketText, bool preview) {
  bool access = false;
  std::optional<TicketVerifier> verifier;
  {
    // Both values are copied in one locked step, so the whole offer is judged by one consistent
    // pair even if the setting or the keyring changes meanwhile.
    std::lock_guard guard(lock_);
    access = browserAccess_;
    verifier = verifier_;
  }
  const auto print = fingerprint(sdp);
  // Without a ticket there is no role to judge by, so the switch alone picks the code.
  if (!verifier || !ticketText || !print) {
    log_.error("browser offer refused: ticket");
    return reject(sid, access ? "unauthorized" : "browser_access_off");
  }
  const int64_t now = nowMicros();
  auto ticket = verifier->verify(*ticketText, std::string_view(*print), now);
  if (!ticket) {
    // The refusal stands even when a key refetch is started; only a later offer can profit from
    // new keys.
    if (ticket.error().asksForKeyList()) ticketKeyMissing(now);
    log_.error("browser offer refused: {}", ticket.error().text());
    // With browser access off, a bad ticket is answered as switched off, except `notApproved`,
    // which stays "unauthorized" whatever the switch says.
    const bool off = !access && ticket.error() != TicketFailure::notApproved;
    return reject(sid, off ? "browser_access_off" : "unauthorized");
  }
  const bool ticketPreview = ticket->scope == viewer_protocol::TicketScope::preview;
  // Refuses a mismatch both ways: a preview offer with an ordinary ticket, and an ordinary offer
  // with a preview ticket.
  if (ticketPreview != preview) {
    log_.error("browser offer refused: the offer and its ticket disagree on a preview");
    return reject(sid, "unauthorized");
  }
  const SessionRole role = ticket->sessionRole();
  // The switch bars only non-guests; a guest with a valid ticket goes on while it is off. This has
  // to follow verification, because the role comes from the ticket.
  if (!role.isGuest() && !access) return reject(sid, "browser_access_off");
  if (!browsers_) {
    log_.error("browser offer refused: {}", "no browser host");
    return reject(sid, "bad_request");
  }
  BrowserOfferHost::Offer offer{sdp,  *print, role, ticket->origin(), ticket->maxSession, ticket->probe.value_or(false),
                                ticketPreview};
  auto accepted = browsers_->accept(offer);
  if (!accepted) {
    log_.error("browser offer refused: {}", accepted.error());
    return reject(sid, "bad_request");
  }
  // Must follow `accept`, which supplies the session number that the candidates are added to.
  if (auto names = MdnsCandidates::names(sdp); !names.empty()) {
    const LocalAddresses local = browsers_->localAddresses();
    // Works on a copy, because the resolver is moved into the coroutine below and the member must
    // stay usable for the next offer.
    MdnsResolver resolver = mdnsResolver_;
    if (!resolver) {
      resolver = [](std::string name, std::shared_ptr<MdnsCandidates::LookUpStop> stop) {
        return MdnsCandidates::lookUp(std::move(name), std::chrono::seconds(1), std::move(stop));
      };
    }
    // Detached, so the answer does not wait for the look-ups to finish; their candidates reach the
    // session afterwards through the browser host.
    asio::co_spawn(executor_,
                   resolveOfferCandidates(browsers_, std::move(names), sdp, std::move(resolver), local.addresses,
                                          accepted->session),
                   asio::detached);
  }
  // A ticket that is both probe and preview is logged as a same-device check only.
  const char* detail = ticket->probe.value_or(false) ? ", same-device check" : ticketPreview ? ", preview" : "";
  log_.notice("browser offer accepted: session {}, {}{}", accepted->session, role.isGuest() ? "guest" : "owner",
              detail);
  return {{"type", "answer"}, {"sid", sid}, {"sdp", accepted->answerSDP}};
}

}  // namespace halvern::halvern_host::server
