/*
 * Keeps a bounded group of TURN relays in step with the configured servers and moves traffic
 * through them. update retires and opens relays; maintain drops retired ones that failed or went
 * idle, re-opens failed ones, sends due requests and tells the caller when to run it again.
 * receive and send carry payloads between peers and the relay sockets. Requests leave through
 * flush, which shares scratch_ with send. An index into relays_ holds only until a relay is
 * removed.
 */
#include "browser-webrtc/src/turn/RelaySet.hpp"

#include <algorithm>
#include <string>
#include <utility>

#include "browser-webrtc/src/stun/ChannelData.hpp"
#include "browser-webrtc/src/stun/Summary.hpp"

namespace halvern::browser_webrtc {

RelaySet::RelaySet(boost::asio::io_context& io, stun::RandomSource random, DebugLine debug)
    : RelaySet(io, std::move(random), std::move(debug), Config{}) {}

RelaySet::RelaySet(boost::asio::io_context& io, stun::RandomSource random, DebugLine debug, Config config)
    : io_(io), config_(config), random_(std::move(random)), debug_(std::move(debug)) {
  relays_.reserve(config_.maxRelays);
}

// Retired relays fail this test, so their addresses drop out of the lists built below, while send
// and receive check the state themselves and keep serving them.
bool RelaySet::live(const Relay& relay) {
  return !relay.retired && relay.client().state() == TurnState::Allocated && relay.client().relayed();
}

void RelaySet::debug(std::string_view what, std::span<const uint8_t> datagram) const {
  if (!debug_) return;
  std::string line(what);
  line += ' ';
  line += stun::summary(datagram);
  debug_(line);
}

size_t RelaySet::flush(size_t index, uint64_t nowMicros) {
  auto& relay = relays_.at(index);
  size_t sent = 0;
  // Each request is sent before the next poll overwrites scratch_. The count covers requests
  // handed to the socket, whatever send returns.
  while (const auto length = relay.client().pollTransmit(nowMicros, scratch_)) {
    const auto request = std::span<const uint8_t>(scratch_.data(), *length);
    debug("turn tx", request);
    (void)relay.socket().send(relay.client().server(), request);
    ++sent;
  }
  stats_.requestsSent += sent;
  return sent;
}

void RelaySet::remove(size_t index, uint64_t now) {
  auto& relay = relays_.at(index);
  if (relay.client().state() == TurnState::Allocated) {
    // Lifetime 0 asks the server to free the allocation. The request must be flushed before the
    // erase, because the socket goes with the relay.
    relay.client().queueRefresh(0, now);
    flush(index, now);
    ++stats_.deallocations;
  }
  relays_.erase(relays_.begin() + static_cast<std::ptrdiff_t>(index));
}

void RelaySet::update(std::span<const TurnServerEntry> entries,
                      std::span<const std::optional<base::SocketAddress>> hostAddresses, uint64_t nowMicros) {
  for (auto& relay : relays_) {
    const auto entry = relay.entry();
    // Retiring comes first, so relays marked here no longer count as serving an entry and can
    // already be evicted below.
    if (std::find(entries.begin(), entries.end(), entry) == entries.end()) relay.retired = true;
  }
  for (const auto& entry : entries) {
    const bool served = std::any_of(relays_.begin(), relays_.end(), [&](const Relay& r) {
      return !r.retired && r.client().server() == entry.server && r.client().username() == entry.username;
    });
    if (served) continue;
    if (relays_.size() >= config_.maxRelays) {
      std::optional<size_t> oldest;
      for (size_t i = 0; i < relays_.size(); ++i) {
        if (!relays_[i].retired) continue;
        // Picks the retired relay with the oldest activity; on a tie the lower index wins.
        if (!oldest || relays_[i].client().lastActivity() < relays_[*oldest].client().lastActivity()) oldest = i;
      }
      if (!oldest) break;  // all 8 are configured: the remaining entries wait
      remove(*oldest, nowMicros);
    }
    // When open gives nothing the entry stays unserved, and the next update tries it again.
    if (auto relay = Relay::open(io_, entry, hostAddresses, std::nullopt, nowMicros, random_)) {
      relays_.push_back(std::move(*relay));
    }
  }
}

std::optional<uint64_t> RelaySet::maintain(std::span<const std::optional<base::SocketAddress>> hostAddresses,
                                           uint64_t nowMicros) {
  const uint64_t now = nowMicros;
  for (size_t i = 0; i < relays_.size();) {
    const auto& client = relays_[i].client();
    // The min keeps the subtraction from wrapping when activity is later than now: now 5 and
    // activity 7 give an idle time of 0.
    if (relays_[i].retired &&
        (client.state() == TurnState::Failed || now - std::min(now, client.lastActivity()) > config_.retiredIdleMicros)) {
      remove(i, now);
      // The erase moved the next relay into slot i, so i must not advance.
      continue;
    }
    ++i;
  }
  for (auto& relay : relays_) {
    if (relay.retired || relay.client().state() != TurnState::Failed) continue;
    if (!relay.retryAt) {
      // Counting before the shift makes the first wait twice the base and the second four times,
      // as far as the exponent limit and the cap allow. The count survives a re-open, so waits
      // keep growing after successful ones too.
      relay.failures += 1;
      const uint32_t exponent = std::min(relay.failures, config_.backoffMaxExponent);
      relay.retryAt = now + std::min(config_.backoffBaseMicros << exponent, config_.backoffCapMicros);
    } else if (now >= *relay.retryAt) {
      // Passing localIndex makes the search begin at the following host socket, so another
      // qualifying one is preferred.
      if (auto fresh = Relay::open(io_, relay.entry(), hostAddresses, relay.localIndex(), now, random_)) {
        relay.replaceWith(std::move(*fresh));
        ++stats_.reopens;
      } else {
        relay.retryAt.reset();  // the next pass schedules a longer wait
      }
    }
  }
  // Flushing last lets a relay re-opened above send its first requests in this same pass.
  for (size_t i = 0; i < relays_.size(); ++i) flush(i, now);
  return nextTimeout(now);
}

std::optional<uint64_t> RelaySet::nextTimeout(uint64_t nowMicros) const {
  std::optional<uint64_t> earliest;
  const auto fold = [&](std::optional<uint64_t> at) {
    if (at) earliest = earliest ? std::min(*earliest, *at) : *at;
  };
  // A retired relay falls due one microsecond past the idle limit because maintain compares with
  // >: activity at 100 and a limit of 10 give 111.
  for (const auto& relay : relays_) {
    fold(relay.client().nextTimeout(nowMicros));
    if (!relay.retired && relay.client().state() == TurnState::Failed) {
      // A failed relay without a retry time gets one on the next pass.
      fold(relay.retryAt ? *relay.retryAt : nowMicros);
    }
    // A retired relay is looked at again when it would turn idle.
    if (relay.retired) fold(relay.client().lastActivity() + config_.retiredIdleMicros + 1);
  }
  return earliest;
}

std::optional<RelaySet::RelayedDatagram> RelaySet::receive(size_t index, std::span<const uint8_t> datagram,
                                                           const base::SocketAddress& from, uint64_t nowMicros) {
  auto& relay = relays_.at(index);
  if (from != relay.client().server()) {
    ++stats_.droppedForeign;
    return std::nullopt;
  }
  if (!stun::ChannelData::looksLike(datagram)) debug("turn rx", datagram);
  const auto input = relay.client().handleInput(datagram, from, nowMicros);
  // Sends whatever requests the input caused now, instead of leaving them for the next maintain
  // pass.
  flush(index, nowMicros);
  const auto& client = relay.client();
  if (input.kind != TurnInput::Kind::Data || client.state() != TurnState::Allocated || !client.relayed()) {
    return std::nullopt;
  }
  // The payload is a view into the caller's datagram, so it must be used before that buffer is
  // reused.
  return RelayedDatagram{input.peer, *client.relayed(), datagram.subspan(input.offset, input.length)};
}

RelaySet::SendOutcome RelaySet::send(const base::SocketAddress& source, const base::SocketAddress& peer,
                                     std::span<const uint8_t> payload, uint64_t nowMicros) {
  SendOutcome outcome;
  for (size_t i = 0; i < relays_.size(); ++i) {
    auto& relay = relays_[i];
    // Retired relays keep carrying the sessions that use them.
    if (relay.client().state() != TurnState::Allocated || relay.client().relayed() != source) continue;
    outcome.relayFound = true;
    // Requests the peer needs go out ahead of the payload. The flush must finish before wrap, as
    // both fill scratch_.
    relay.client().prepareSend(peer, nowMicros);
    outcome.requestsSent = flush(i, nowMicros);
    if (const auto length = relay.client().wrap(peer, payload, scratch_)) {
      (void)relay.socket().send(relay.client().server(), std::span<const uint8_t>(scratch_.data(), *length));
      outcome.payloadSent = true;
    }
    return outcome;
  }
  return outcome;
}

// Taking relays from the back avoids shifting the others; remove still releases each live
// allocation on its server.
void RelaySet::stop(uint64_t nowMicros) {
  while (!relays_.empty()) remove(relays_.size() - 1, nowMicros);
}

std::optional<size_t> RelaySet::indexOfSocket(int fd) const {
  for (size_t i = 0; i < relays_.size(); ++i) {
    if (relays_[i].socket().nativeHandle() == fd) return i;
  }
  return std::nullopt;
}

std::vector<base::SocketAddress> RelaySet::relayedAddresses() const {
  std::vector<base::SocketAddress> out;
  for (const auto& relay : relays_) {
    if (live(relay)) out.push_back(*relay.client().relayed());
  }
  return out;
}

std::vector<RelaySet::RelayCandidate> RelaySet::relayCandidates() const {
  std::vector<RelayCandidate> out;
  for (const auto& relay : relays_) {
    if (!live(relay)) continue;
    out.push_back({*relay.client().relayed(), relay.socket().localEndpoint()});
  }
  return out;
}

// Retired relays count here too, as long as they are allocated; the first match wins.
std::optional<base::SocketAddress> RelaySet::mappedAddressFor(size_t localIndex) const {
  for (const auto& relay : relays_) {
    if (relay.localIndex() == localIndex && relay.client().state() == TurnState::Allocated && relay.client().mapped()) {
      return relay.client().mapped();
    }
  }
  return std::nullopt;
}

}  // namespace halvern::browser_webrtc
