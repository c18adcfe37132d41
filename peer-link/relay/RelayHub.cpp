/*
 * Turns received bytes, timeouts and disconnects into an ordered list of writes and closes, which
 * the caller fetches with takeActions(). A frame passes from receive() through handleFrame() to
 * forward(), which finds the target through byKey_ and hands it to write(). write() removes no
 * client but notes an overfull one in cutOff_, so its callers may keep references and iterators
 * into clients_; closeCutOff() does the removal at the end of receive(), closed() and
 * handleTimeout().
 */
#include "peer-link/relay/RelayHub.hpp"

#include <nettle/eddsa.h>

#include <algorithm>
#include <utility>

namespace halvern::peer_link::relay {

RelayHub::RelayHub(Config config, std::function<void(std::span<uint8_t>)> random)
    : config_(config), random_(std::move(random)) {}

std::optional<RelayHub::ClientId> RelayHub::open(uint64_t nowMicros) {
  if (clients_.size() >= config_.maxClients) {
    ++stats_.clientsRefused;
    return std::nullopt;
  }
  const ClientId id = nextId_++;
  // The reader's limit leaves room for a key beside the payload: with the default 65,536 payload
  // bytes, a body may be that plus kRelayKeySize.
  auto& client = clients_.emplace(id, Client(kRelayKeySize + config_.maxPayloadSize)).first->second;
  client.openedAt = nowMicros;
  client.lastReceive = nowMicros;
  client.lastPing = nowMicros;
  client.challenge.resize(kRelayChallengeSize);
  random_(client.challenge);
  write(id, client, RelayFrame{RelayFrameType::challenge, {}, client.challenge});
  return id;
}

void RelayHub::receive(ClientId id, base::ByteView bytes, uint64_t nowMicros) {
  auto it = clients_.find(id);
  if (it == clients_.end()) {
    return;
  }
  it->second.reader.push(bytes);
  it->second.lastReceive = nowMicros;
  for (;;) {
    // Looked up again each round: forwarding may cut off clients, this one too.
    it = clients_.find(id);
    if (it == clients_.end()) {
      break;
    }
    // One push may complete several frames or none, so the loop runs until next() reports an error
    // or an empty result, which means more bytes are needed.
    auto frame = it->second.reader.next();
    if (!frame) {
      ++stats_.badFrames;
      drop(id, describe(frame.error()), true);
      break;
    }
    if (!*frame) {
      break;
    }
    handleFrame(id, it->second, std::move(**frame), nowMicros);
  }
  // Cut-offs found while forwarding are closed once the loop is done.
  closeCutOff();
}

// Ends because each victim found is erased from clients_; an id that was dropped for another
// reason meanwhile is skipped and not counted.
void RelayHub::closeCutOff() {
  // Dropping one may queue "peer gone" frames that cut off another.
  while (!cutOff_.empty()) {
    const ClientId victim = cutOff_.back();
    cutOff_.pop_back();
    if (clients_.contains(victim)) {
      ++stats_.clientsCutOff;
      drop(victim, "send queue over its bound", true);
    }
  }
}

void RelayHub::handleFrame(ClientId id, Client& client, RelayFrame frame, uint64_t /*nowMicros*/) {
  if (!client.key) {
    if (frame.type != RelayFrameType::proof) {
      ++stats_.badFrames;
      // drop() destroys the Client behind `client`, so nothing may touch that reference
      // afterwards.
      drop(id, "frame before proof", false);
      return;
    }
    prove(id, client, frame);
    return;
  }
  switch (frame.type) {
    case RelayFrameType::send:
      forward(client, frame);
      break;
    case RelayFrameType::ping:
      write(id, client, RelayFrame{RelayFrameType::pong, {}, std::move(frame.payload)});
      break;
    case RelayFrameType::pong:
      break;
    default:
      ++stats_.badFrames;
      drop(id, "unexpected frame", true);
      break;
  }
}

// The signed message is built from this connection's own challenge, so a proof made for another
// challenge does not verify here. Once the key is set, a second proof frame ends in
// handleFrame()'s default case.
void RelayHub::prove(ClientId id, Client& client, const RelayFrame& frame) {
  const auto message = relayProofMessage(client.challenge);
  if (ed25519_sha512_verify(frame.key.data(), message.size(), message.data(), frame.payload.data()) != 1) {
    ++stats_.proofsRefused;
    write(id, client, RelayFrame{RelayFrameType::refused, {}, base::Bytes{'b', 'a', 'd', ' ', 'p', 'r', 'o', 'o', 'f'}});
    drop(id, "bad proof", false, true);
    return;
  }
  // One connection per key: a newer one replaces the older.
  if (auto old = byKey_.find(frame.key); old != byKey_.end()) {
    // Peers are not told, and their sentTo keeps the key, so they still hear "peer gone" when the
    // newer connection leaves.
    drop(old->second, "replaced by a newer connection", false);
  }
  client.key = frame.key;
  client.challenge.clear();
  byKey_[frame.key] = id;
  write(id, client, RelayFrame{RelayFrameType::accepted, {}, {}});
}

void RelayHub::forward(Client& from, const RelayFrame& frame) {
  auto to = byKey_.find(frame.key);
  if (to == byKey_.end()) {
    ++stats_.framesDropped;
    return;
  }
  // Past the limit a frame is still forwarded, but its sender will not hear "peer gone" for that
  // key. With a limit of 256, the 257th distinct key goes unrecorded.
  if (from.sentTo.size() < config_.maxPeersTracked || from.sentTo.contains(frame.key)) {
    from.sentTo.insert(frame.key);
  }
  auto& target = clients_.at(to->second);
  write(to->second, target, RelayFrame{RelayFrameType::receive, *from.key, frame.payload});
  ++stats_.framesForwarded;
}

// Queues a frame whole or not at all. With the default bound of 524,288 and 524,000 bytes queued,
// a 300-byte frame would make 524,300, so the client is listed for cut-off, once, and its count
// stays unchanged.
void RelayHub::write(ClientId id, Client& client, const RelayFrame& frame) {
  auto bytes = encodeRelayFrame(frame);
  if (client.queued + bytes.size() > config_.maxQueuedBytes) {
    if (std::find(cutOff_.begin(), cutOff_.end(), id) == cutOff_.end()) {
      cutOff_.push_back(id);
    }
    return;
  }
  client.queued += bytes.size();
  stats_.queuedBytes += bytes.size();
  stats_.peakQueuedBytes = std::max(stats_.peakQueuedBytes, stats_.queuedBytes);
  actions_.push_back(Action{Action::Kind::write, id, std::move(bytes), {}, false});
}

void RelayHub::sent(ClientId id, size_t bytes) {
  auto it = clients_.find(id);
  if (it == clients_.end()) {
    return;
  }
  // Clamped so that neither this unsigned count nor the total can wrap below zero.
  const size_t n = std::min(bytes, it->second.queued);
  it->second.queued -= n;
  stats_.queuedBytes -= n;
}

void RelayHub::closed(ClientId id) {
  if (clients_.contains(id)) {
    drop(id, {}, true);
    closeCutOff();
    // The connection is already gone: no close action for it.
    std::erase_if(actions_, [id](const Action& a) { return a.client == id && a.kind == Action::Kind::close; });
  }
}

void RelayHub::drop(ClientId id, std::string reason, bool tellPeers, bool flush) {
  auto it = clients_.find(id);
  if (it == clients_.end()) {
    return;
  }
  stats_.queuedBytes -= it->second.queued;
  // Copied because the erase below destroys the client, while its key is still needed for the
  // peers.
  const auto key = it->second.key;
  if (key) {
    if (auto k = byKey_.find(*key); k != byKey_.end() && k->second == id) {
      byKey_.erase(k);
    } else {
      tellPeers = false;  // replaced: the key is still connected
    }
  }
  clients_.erase(it);
  actions_.push_back(Action{Action::Kind::close, id, {}, std::move(reason), flush});
  if (!key || !tellPeers) {
    return;
  }
  // The leaving client is already erased, so it gets no notice even if it sent to itself. Erasing
  // the key from sentTo means one notice per departure, until the peer sends to that key again.
  for (auto& [otherId, other] : clients_) {
    if (other.sentTo.erase(*key) > 0) {
      write(otherId, other, RelayFrame{RelayFrameType::peerGone, *key, {}});
    }
  }
}

std::vector<RelayHub::Action> RelayHub::takeActions() {
  return std::exchange(actions_, {});
}

std::optional<uint64_t> RelayHub::nextDeadline() const {
  std::optional<uint64_t> best;
  const auto consider = [&best](uint64_t at) { best = best ? std::min(*best, at) : at; };
  for (const auto& [id, client] : clients_) {
    if (!client.key) {
      // Counted from openedAt, so bytes trickling in without a proof do not extend the time.
      consider(client.openedAt + config_.proofTimeoutMicros);
      continue;
    }
    consider(client.lastReceive + config_.idleTimeoutMicros);
    consider(std::max(client.lastReceive, client.lastPing) + config_.keepAliveMicros);
  }
  return best;
}

void RelayHub::handleTimeout(uint64_t nowMicros) {
  std::vector<ClientId> expired;
  for (auto& [id, client] : clients_) {
    if (!client.key) {
      if (nowMicros >= client.openedAt + config_.proofTimeoutMicros) {
        expired.push_back(id);
      }
      continue;
    }
    if (nowMicros >= client.lastReceive + config_.idleTimeoutMicros) {
      // With the default times and a last frame at 100 s, pings go out at 110 s and 120 s and the
      // client expires at 130 s. Recording lastPing moves the next deadline forward; otherwise it
      // would stay in the past and be due again at once.
      expired.push_back(id);
    } else if (nowMicros >= std::max(client.lastReceive, client.lastPing) + config_.keepAliveMicros) {
      client.lastPing = nowMicros;
      base::Bytes stamp(kRelayPingSize);
      for (size_t i = 0; i < kRelayPingSize; ++i) {
        stamp[i] = static_cast<uint8_t>(nowMicros >> (56 - 8 * i));
      }
      write(id, client, RelayFrame{RelayFrameType::ping, {}, std::move(stamp)});
    }
  }
  // Dropped after the scan, because drop() erases from the map the loop above walks.
  for (const ClientId id : expired) {
    ++stats_.clientsTimedOut;
    drop(id, "timed out", true);
  }
  closeCutOff();
}

RelayHub::Stats RelayHub::stats() const {
  Stats s = stats_;
  s.clients = clients_.size();
  return s;
}

std::optional<RelayKey> RelayHub::keyOf(ClientId id) const {
  auto it = clients_.find(id);
  return it == clients_.end() ? std::nullopt : it->second.key;
}

}  // namespace halvern::peer_link::relay
