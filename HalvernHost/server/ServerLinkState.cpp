// Reported state of the server link: stored, de-duplicated, sent when it
// changes and replayed after every connect; and the reports kept nowhere.
#include "HalvernHost/server/ServerLink.hpp"

#include <utility>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <algorithm>

#include "HalvernHost/server/LocalAddresses.hpp"

namespace halvern::halvern_host::server {

namespace asio = boost::asio;
using Ordered = nlohmann::ordered_json;

namespace {

// Keeps the listed ASCII characters and stops at 32 kept ones. Others vanish without a
// replacement, so "a+b c" becomes "ab c".
std::string cleaned(const std::string& text) {
  std::string out;
  for (const char c : text) {
    const bool keep = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == ' ' ||
                      c == '.' || c == '-' || c == '_' || c == '(' || c == ')';
    if (keep) out += c;
    if (out.size() == 32) break;
  }
  return out;
}

// LAN IPv4 first, then LAN IPv6, public IPv4, public IPv6, link-local or
// shared, loopback, and last what is not a numeric address.
int rank(const std::string& socketAddress) {
  std::string host = socketAddress;
  if (!host.empty() && host.front() == '[') {
    host = host.substr(1, host.find(']') == std::string::npos ? std::string::npos : host.find(']') - 1);
  } else if (std::count(host.begin(), host.end(), ':') == 1) {
    host = host.substr(0, host.find(':'));
  }
  const auto canonical = canonicalAddress(host);
  if (!canonical) return 6;
  const bool v4 = canonical->find(':') == std::string::npos;
  if (v4) {
    unsigned a = 0, b = 0;
    if (std::sscanf(canonical->c_str(), "%u.%u", &a, &b) != 2) return 6;
    if (a == 10 || (a == 172 && b >= 16 && b <= 31) || (a == 192 && b == 168)) return 0;
    if (a == 127) return 5;
    if ((a == 169 && b == 254) || (a == 100 && b >= 64 && b <= 127)) return 4;
    return 2;
  }
  const std::string& t = *canonical;
  if (t == "::1") return 5;
  // Must come before the general "fd" test, which would otherwise rank these addresses 1.
  if (t.starts_with("fd7a:115c:a1e0")) return 4;
  if (t.starts_with("fc") || t.starts_with("fd")) return 1;
  // The link-local block fe80::/10 spans fe80 to febf, hence the four choices for the third digit.
  if (t.size() >= 3 && t[0] == 'f' && t[1] == 'e' && (t[2] == '8' || t[2] == '9' || t[2] == 'a' || t[2] == 'b')) {
    return 4;
  }
  return 3;
}

}  // namespace

bool ServerLink::browserAccess() const {
  std::lock_guard guard(lock_);
  return browserAccess_;
}

// Optional facts are left out rather than sent as null. The viewer's role appears only when there
// is a viewer and guestAccess is set. displayCount is held to 0 to 16, so -1 goes out as 0.
Ordered ServerLink::presenceMessage(const Presence& p) {
  Ordered m = {{"type", "state"}, {"displayCount", std::clamp(p.displayCount, 0, 16)},
               {"viewing", p.viewerIsBrowser.has_value()}};
  if (!p.macOS.empty()) m["macOS"] = cleaned(p.macOS);
  if (!p.appVersion.empty()) m["appVersion"] = cleaned(p.appVersion);
  if (p.viewerIsBrowser) {
    m["viewerKind"] = *p.viewerIsBrowser ? "browser" : "app";
    if (p.guestAccess) m["viewerRole"] = p.viewerIsGuest ? "guest" : "owner";
  }
  if (p.accessRequests) m["accessRequests"] = *p.accessRequests;
  if (p.guestAccess) m["guestAccess"] = *p.guestAccess;
  return m;
}

Ordered ServerLink::addressMessage(const AddressHints& hints) {
  std::vector<std::string> direct = hints.directAddresses;
  // Sorting comes before the cut to eight, so the addresses dropped are the worst ranked. The sort
  // is stable, so equal ranks keep the order they were given in.
  std::stable_sort(direct.begin(), direct.end(),
                   [](const std::string& a, const std::string& b) { return rank(a) < rank(b); });
  if (direct.size() > 8) direct.resize(8);
  // A URL over 256 characters is replaced by an empty string, not shortened, since a cut URL would
  // point elsewhere.
  const bool relay = hints.relayURL && hints.relayURL->size() <= 256;
  return {{"type", "state"}, {"relayURL", relay ? *hints.relayURL : std::string()}, {"directAddresses", direct}};
}

bool ServerLink::reportsLocked(const viewer_protocol::MacState& state) {
  using M = viewer_protocol::MacState;
  // Any session other than consoleUser counts as locked, whatever the screen state says.
  return state.session != M::Session::consoleUser || state.screen == M::Screen::locked;
}

// Sends on every call, even when the value has not changed, unlike the setters below.
void ServerLink::setBrowserAccess(bool on) {
  {
    std::lock_guard guard(lock_);
    browserAccess_ = on;
  }
  send({{"type", "state"}, {"browserAccess", on}});
}

// The pattern of most setters here: compare and store under the lock, then send after releasing
// it, because send() takes lock_ too. The value is stored even when no connection exists, and
// replayMessages() delivers it later.
void ServerLink::setPresence(const Presence& presence) {
  {
    std::lock_guard guard(lock_);
    if (presence_ == presence) return;
    presence_ = presence;
  }
  send(presenceMessage(presence));
}

void ServerLink::setReportedState(const std::string& key, const nlohmann::json& state) {
  std::string bytes;
  try {
    bytes = state.dump();  // nlohmann::json keeps its keys sorted
  } catch (const nlohmann::json::exception&) {
    return;
  }
  {
    std::lock_guard guard(lock_);
    // A new key starts with an empty entry. JSON text is never empty, so the first state for a key
    // is always sent.
    auto& stored = reported_[key];
    if (stored == bytes) return;
    stored = bytes;
  }
  send({{"type", "state"}, {key, state}});
}

void ServerLink::setPreviewState(const std::string& state) {
  {
    std::lock_guard guard(lock_);
    if (previewState_ == state) return;
    previewState_ = state;
  }
  send({{"type", "state"}, {"preview", state}});
}

void ServerLink::setAddressHints(const AddressHints& hints) {
  {
    std::lock_guard guard(lock_);
    if (hints_ == hints) return;
    hints_ = hints;
  }
  send(addressMessage(hints));
}

// Sends nothing. Later replays leave the addresses out, and the next setAddressHints() sends even
// if its hints equal the forgotten ones.
void ServerLink::forgetAddressHints() {
  std::lock_guard guard(lock_);
  hints_.reset();
}

void ServerLink::setWakeAddress(const std::optional<std::string>& mac, const std::optional<std::string>& broadcast) {
  std::optional<std::pair<std::string, std::string>> next;
  // Half an address counts as none. Going from a full address to none sends two empty strings;
  // none to none sends nothing.
  if (mac && broadcast) next = std::pair(*mac, *broadcast);
  {
    std::lock_guard guard(lock_);
    if (wakeAddress_ == next) return;
    wakeAddress_ = next;
  }
  send({{"type", "state"}, {"wakeMAC", next ? next->first : ""}, {"wakeBroadcast", next ? next->second : ""}});
}

// Gathers quick changes into one report. The first call starts the delay and later ones only
// update the value, without extending it. If the screen locks and unlocks within the delay and the
// server last heard unlocked, nothing is sent.
void ServerLink::setScreenLocked(bool locked) {
  {
    std::lock_guard guard(lock_);
    screenLocked_ = locked;
    if (lockReportPending_) return;
    lockReportPending_ = true;
  }
  if (lockReportDelay_.count() <= 0) {
    lockReport();
    return;
  }
  asio::co_spawn(
      executor_,
      [weak = weak_from_this(), delay = lockReportDelay_]() -> asio::awaitable<void> {
        asio::steady_timer timer(co_await asio::this_coro::executor, delay);
        boost::system::error_code ec;
        co_await timer.async_wait(asio::redirect_error(asio::use_awaitable, ec));
        // The weak pointer means that a pending report does not keep the ServerLink alive.
        if (auto self = weak.lock()) self->lockReport();
      },
      asio::detached);
}

void ServerLink::lockReport() {
  bool value = false;
  {
    std::lock_guard guard(lock_);
    // Cleared before the early returns; otherwise one skipped report would block all later ones.
    lockReportPending_ = false;
    if (!screenLocked_ || screenLocked_ == sentLocked_) return;
    // sentLocked_ stays as it was, so the value does not pass for delivered.
    if (!openSocket_ && !sendOverride_) return;  // the next connect replays it
    sentLocked_ = screenLocked_;
    value = *screenLocked_;
  }
  send({{"type", "state"}, {"locked", value}});
}

// Builds the messages that connectOnce() queues ahead of everything else on a new connection. It
// takes lock_ itself, so the caller must not hold it.
std::vector<Ordered> ServerLink::replayMessages() {
  std::vector<Ordered> out;
  std::lock_guard guard(lock_);
  Ordered first = {{"type", "state"}, {"browserAccess", browserAccess_}, {"tickets", ticketVersion}};
  if (previewState_) first["preview"] = *previewState_;
  out.push_back(std::move(first));
  out.push_back(presenceMessage(presence_));
  if (hints_) out.push_back(addressMessage(*hints_));
  if (wakeAddress_) {
    out.push_back({{"type", "state"}, {"wakeMAC", wakeAddress_->first}, {"wakeBroadcast", wakeAddress_->second}});
  }
  // Marks the lock state as sent, so a report still waiting out its delay does not repeat the same
  // value.
  sentLocked_ = screenLocked_;
  if (screenLocked_) out.push_back({{"type", "state"}, {"locked", *screenLocked_}});
  for (const auto& [key, bytes] : reported_) {  // ascending key order
    // With exceptions turned off, unreadable text gives a discarded value, and that entry is
    // skipped while the rest still goes out.
    auto parsed = nlohmann::json::parse(bytes, nullptr, false);
    if (parsed.is_discarded()) continue;
    out.push_back({{"type", "state"}, {key, parsed}});
  }
  return out;
}

// ok is true exactly when there is no refusal, and code is present only with one.
void ServerLink::reportWake(const std::string& mac, const std::optional<std::string>& refusal) {
  Ordered m = {{"type", "wakeResult"}, {"mac", mac}, {"ok", !refusal}};
  if (refusal) m["code"] = *refusal;
  send(m);
}

void ServerLink::sendHardware(const nlohmann::json& hardware) { send({{"type", "hardware"}, {"hardware", hardware}}); }

void ServerLink::sendLoad(const Ordered& load) { send(load); }

void ServerLink::sendTrustResult(const std::string& id, const std::string& status,
                                 const std::optional<std::string>& code) {
  Ordered m = {{"type", "trustResult"}, {"id", id}, {"status", status}};
  if (code) m["code"] = *code;
  send(m);
}

}  // namespace halvern::halvern_host::server
