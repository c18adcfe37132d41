// Ticket keys on the link: the key step before each connection, pinning and
// rotation, certification and revocations, and the verifier they make.
#include "HalvernHost/server/ServerLink.hpp"

#include <utility>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>

#include <algorithm>
#include <cctype>

namespace halvern::halvern_host::server {

namespace asio = boost::asio;

// Hands out a copy made under the lock. Later key or policy changes do not replace what a caller
// already holds, so ask again for each use.
std::optional<TicketVerifier> ServerLink::ticketVerifier() {
  std::lock_guard guard(lock_);
  return verifier_;
}

void ServerLink::setTicketPolicy(OwnerAccount owner, std::shared_ptr<const GrantRecord> grants) {
  std::lock_guard guard(lock_);
  ownerAccount_ = std::move(owner);
  grantRecord_ = std::move(grants);
  // Updates the current verifier as well as the stored values, so the policy applies without
  // waiting for the next key refresh.
  if (verifier_) {
    verifier_->owner = ownerAccount_;
    verifier_->grants = grantRecord_;
  }
}

void ServerLink::setKeyring(std::optional<TicketKeyring> keyring) {
  std::lock_guard guard(lock_);
  keyring_ = std::move(keyring);
  // The old verifier belongs to the old keyring. There is none until the next refreshTicketKeys()
  // builds one.
  verifier_.reset();
}

std::optional<TicketKeyring> ServerLink::pinnedKeyring() {
  std::lock_guard guard(lock_);
  return keyring_;
}

// Judges by the text of the host alone, without a name lookup, after lowering case and removing
// brackets and one trailing dot.
bool ServerLink::isLocalServer(std::string_view baseURL) {
  auto address = detail::ServerAddress::parse(std::string(baseURL));
  if (!address) return false;
  std::string host = address->host;
  std::transform(host.begin(), host.end(), host.begin(), [](unsigned char c) { return std::tolower(c); });
  while (!host.empty() && host.front() == '[') host.erase(0, 1);
  while (!host.empty() && host.back() == ']') host.pop_back();
  if (host.empty()) return false;
  if (host.back() == '.') host.pop_back();
  if (host == "localhost" || host == "::1") return true;
  // ".localhost" is 10 characters long, so the length test demands a name in front of it.
  if (host.size() > 10 && host.ends_with(".localhost")) return true;
  // A dotted IPv4 address whose first byte is 127.
  int parts = 0;
  size_t start = 0;
  int first = -1;
  while (start <= host.size()) {
    const size_t dot = std::min(host.find('.', start), host.size());
    const std::string_view part(host.data() + start, dot - start);
    // The limit of three digits also keeps std::stoi within range.
    if (part.empty() || part.size() > 3 || !std::all_of(part.begin(), part.end(), ::isdigit)) return false;
    const int value = std::stoi(std::string(part));
    if (value > 255) return false;
    if (parts == 0) first = value;
    ++parts;
    start = dot + 1;
    if (dot == host.size()) break;
  }
  return parts == 4 && first == 127;
}

bool ServerLink::trustUncertifiedLocalServer() {
  if (!isLocalServer(baseURL_)) {
    log_.error("uncertified ticket keys refused: the server is not on this Mac");
    return false;
  }
  std::lock_guard guard(lock_);
  // With empty roots, applyTicketKeys() skips its certification check. An existing verifier keeps
  // its former roots until it is next rebuilt.
  roots_ = TicketRoots::none();
  return true;
}

void ServerLink::restoreRevokedTicketKeys(const std::set<std::string>& kids) {
  std::lock_guard guard(lock_);
  certified_.remember(kids);
  if (verifier_) verifier_->certified = certified_;
}

void ServerLink::ticketKeyMissing(int64_t now) {
  std::string macID;
  {
    std::lock_guard guard(lock_);
    if (!registration_) return;
    // Limits how often a missing key causes a fetch. If the clock has gone back and now lies
    // before the last fetch, the limit does not apply; otherwise a large step back could block
    // fetching for a long time.
    if (lastKeyRefetch_ && now >= *lastKeyRefetch_ &&
        now - *lastKeyRefetch_ < std::chrono::duration_cast<std::chrono::microseconds>(keyRefetchInterval).count()) {
      return;
    }
    // Noted before the fetch starts, so a failed fetch counts towards the limit too.
    lastKeyRefetch_ = now;
    macID = registration_->macID;
  }
  asio::co_spawn(
      executor_,
      [weak = weak_from_this(), macID]() -> asio::awaitable<void> {
        auto self = weak.lock();
        if (!self) co_return;
        auto outcome = co_await self->refreshTicketKeys(macID, self->nowMicros());
        (void)outcome;  // reported through the folding's logs and callbacks
      },
      asio::detached);
}

// Succeeds when a verifier exists afterwards, not only when the fetch worked. If the fetch fails
// but a keyring is pinned, the verifier is rebuilt from it and the connection can go ahead;
// without a pinned keyring the fetch error is returned.
asio::awaitable<std::expected<void, std::string>> ServerLink::refreshTicketKeys(std::string macID, int64_t now) {
  auto list = co_await ticketKeys();
  if (!list) {
    {
      std::lock_guard guard(lock_);
      if (keyring_) {
        rebuildVerifierLocked();
        co_return std::expected<void, std::string>{};
      }
    }
    co_return std::unexpected(list.error().describe());
  }
  applyTicketKeys(*list, macID, now);
  std::lock_guard guard(lock_);
  if (!verifier_) co_return std::unexpected(std::string(TicketFailure(TicketFailure::malformed).text()));
  co_return std::expected<void, std::string>{};
}

// The caller must hold lock_. The verifier is bound to the Mac of the current registration, or to
// an empty ID when there is none.
void ServerLink::rebuildVerifierLocked() {
  if (!keyring_) {
    verifier_.reset();
    return;
  }
  TicketVerifier v(*keyring_, registration_ ? registration_->macID : std::string(), ownerAccount_, grantRecord_);
  v.roots = roots_;
  v.certified = certified_;
  verifier_ = std::move(v);
}

// Works in stages, taking lock_ for each change and releasing it before logging or calling back.
// Revocations are merged first, then the keyring is updated or pinned, and the verifier is built
// last from both results.
void ServerLink::applyTicketKeys(const TicketKeyList& list, const std::string& macID, int64_t now) {
  enum class Outcome { pinned, rotated, refused, unchanged, unusable };
  bool firstNoRoot = false, revokedChanged = false;
  std::set<std::string> revoked;
  {
    std::lock_guard guard(lock_);
    const size_t before = certified_.revoked.size();
    certified_.update(list, roots_);
    // Compares only the size of the set, while the callback receives the whole set and not just
    // the new entries.
    revokedChanged = certified_.revoked.size() != before;
    revoked = certified_.revoked;
    if (roots_.isEmpty() && !loggedNoRoot_) firstNoRoot = true;
    if (roots_.isEmpty()) loggedNoRoot_ = true;
  }
  if (firstNoRoot) log_.info("no ticket root built in: ticket keys are pinned but not certified");
  if (revokedChanged) {
    log_.error("a ticket key was revoked by a built-in root");
    if (onTicketKeysRevoked_) onTicketKeysRevoked_(revoked);
  }

  Outcome outcome;
  std::optional<TicketKeyring> changed;
  {
    std::lock_guard guard(lock_);
    if (keyring_) {
      // A refused update does not end the step: the verifier below is still built from keyring_.
      switch (keyring_->update(list, now)) {
        case TicketKeyring::UpdateResult::extended: outcome = Outcome::rotated; break;
        case TicketKeyring::UpdateResult::refused: outcome = Outcome::refused; break;
        default: outcome = Outcome::unchanged; break;
      }
    } else if (!requiresPinnedKeys_) {
      keyring_ = TicketKeyring::trusting(list);
      outcome = keyring_ ? Outcome::pinned : Outcome::unusable;
    } else {
      outcome = Outcome::unusable;
    }
    if (outcome == Outcome::pinned || outcome == Outcome::rotated) changed = keyring_;
  }
  switch (outcome) {
    case Outcome::pinned: log_.info("ticket key pinned on first use"); break;
    case Outcome::rotated: log_.info("ticket key rotation followed"); break;
    case Outcome::refused: log_.error("ticket key change refused: no valid signature chain from a pinned key"); break;
    case Outcome::unusable: log_.error("no usable pinned ticket key: tickets are refused"); break;
    case Outcome::unchanged: break;
  }
  // Runs only after a first pinning or a rotation, with a copy taken under the lock.
  if (changed && onKeyringChange_) onKeyringChange_(*changed);

  bool uncertified = false;
  {
    std::lock_guard guard(lock_);
    // The verifier is bound to the Mac of the step that fetched the list.
    if (keyring_) {
      TicketVerifier v(*keyring_, macID, ownerAccount_, grantRecord_);
      v.roots = roots_;
      v.certified = certified_;
      verifier_ = std::move(v);
    } else {
      verifier_.reset();
    }
    // Without roots there is nothing to certify against, so uncertified stays false. With roots it
    // becomes true if the keyring is empty, has no key for the present time, or its newest key is
    // not admitted.
    if (!roots_.isEmpty()) {
      if (!keyring_ || keyring_->keys().empty()) {
        uncertified = true;
      } else {
        const auto& newest = keyring_->keys().back();
        uncertified = !keyring_->key(std::nullopt, now) || !certified_.admits(newest.publicKey, now);
      }
    }
  }
  if (outcome == Outcome::refused || outcome == Outcome::unusable) {
    if (onTrustProblem_) onTrustProblem_();
  }
  if (uncertified) log_.error("ticket key not certified by a built-in root: new sessions are refused");
  // Called after every applied list, with false as well as true, so the receiver can clear an
  // earlier warning.
  if (onServerUnverified_) onServerUnverified_(uncertified);
}

}  // namespace halvern::halvern_host::server
