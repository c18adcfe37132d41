/*
 * Drives one TURN allocation as a state machine around a list of pending transactions.
 * pollTransmit moves the state, gives up expired transactions and writes one due request;
 * handleInput matches answers to transactions by id, and handleSuccess, handleError and failTxn
 * carry the result into the state and the permission and channel records. A record marked pending
 * has a transaction working for it, and that transaction's end clears the mark. For payloads,
 * prepareSend comes first to create or renew the records, then wrap picks the framing they allow.
 */
#include "browser-webrtc/src/turn/TurnClient.hpp"

#include <algorithm>
#include <utility>

#include "browser-webrtc/src/stun/ChannelData.hpp"
#include "browser-webrtc/src/stun/StunConstants.hpp"
#include "browser-webrtc/src/stun/Writer.hpp"
#include "browser-webrtc/src/stun/XorAddress.hpp"

namespace halvern::browser_webrtc {

using turn::TxnKind;
using Tag = turn::TxnKind::Tag;

namespace {

// Times are in µs, so lifetimes that the server gives in seconds are multiplied by this.
constexpr uint64_t kSecond = 1'000'000;

// The last element takes the removed one's place.
template <typename List>
void removeAt(List& list, size_t index) {
  // Skips the move when the element is already last, which would be a move onto itself. `index`
  // must be below the size. Order is not kept, so a loop that removes must look at the same index
  // again.
  if (index + 1 != list.size()) list[index] = std::move(list.back());
  list.pop_back();
}

// Makes an owned copy: the learned realm and nonce must outlive the datagram they came in.
std::vector<uint8_t> toBytes(std::span<const uint8_t> value) { return {value.begin(), value.end()}; }

// A view, not a copy; it is valid only as long as `bytes` is.
std::string_view asText(std::span<const uint8_t> bytes) {
  return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

uint16_t methodFor(Tag tag) {
  switch (tag) {
    case Tag::Allocate: return stun::kAllocate;
    case Tag::Refresh: return stun::kRefresh;
    case Tag::CreatePermission: return stun::kCreatePermission;
    case Tag::ChannelBind: return stun::kChannelBind;
  }
  // Reached only by a value outside the enum; each named tag returns above.
  return stun::kAllocate;
}

}  // namespace

TurnClient::TurnClient(base::SocketAddress server, std::string username, std::string credential, uint64_t nowMicros,
                       stun::RandomSource random)
    : TurnClient(server, std::move(username), std::move(credential), nowMicros, std::move(random), Config{}) {}

// `refreshAt_` starts at the current time only as a placeholder: it is read for scheduling in the
// Allocated state, and the Allocate success that leads there sets it first.
TurnClient::TurnClient(base::SocketAddress server, std::string username, std::string credential, uint64_t nowMicros,
                       stun::RandomSource random, Config config)
    : config_(config),
      random_(std::move(random)),
      username_(std::move(username)),
      credential_(std::move(credential)),
      server_(server),
      refreshAt_(nowMicros),
      lastActivity_(nowMicros) {
  txns_.reserve(8);
  permissions_.reserve(config_.maxPermissions);
  channels_.reserve(config_.maxChannels);
}

// Looks at the tag alone, so a Refresh of any lifetime counts as a pending Refresh. queueTxn is
// finer and tells two lifetimes apart.
bool TurnClient::pending(Tag tag) const {
  return std::any_of(txns_.begin(), txns_.end(), [&](const turn::Txn& t) { return t.kind.tag == tag; });
}

// Adds a request that is due at once, unless the same one is already pending; the existing one
// then keeps its id and retransmission schedule.
void TurnClient::queueTxn(const TxnKind& kind, uint64_t now) {
  for (const auto& t : txns_) {
    if (t.kind.sameRequest(kind)) return;
  }
  turn::Txn txn;
  txn.nextSend = now;
  txn.id = stun::randomTransactionId(random_);
  txn.kind = kind;
  // Before the first challenge no realm is known, so the request goes out bare and the server's
  // 401 supplies realm and nonce. Later requests are authenticated from their first send.
  txn.authenticated = realm_.has_value();
  txns_.push_back(txn);
}

// Works in any state. After a successful release the state is Idle, and the next pollTransmit
// allocates again, so an owner that is done must stop polling.
void TurnClient::queueRefresh(uint32_t lifetimeSeconds, uint64_t nowMicros) {
  queueTxn(TxnKind::refresh(lifetimeSeconds), nowMicros);
}

turn::Permission* TurnClient::permissionFor(const base::IpAddress& ip) {
  for (auto& p : permissions_) {
    if (p.ip == ip) return &p;
  }
  return nullptr;
}

turn::Channel* TurnClient::channelFor(const base::SocketAddress& peer) {
  for (auto& c : channels_) {
    if (c.peer == peer) return &c;
  }
  return nullptr;
}

// Renews the allocation and its records. The idle test comes before the refresh test, so a record
// that is due for both is dropped rather than renewed. Pending records are left alone until their
// transaction ends, so the answer still finds them.
void TurnClient::stepAllocated(uint64_t now) {
  if (now >= refreshAt_ && !pending(Tag::Refresh)) queueTxn(TxnKind::refresh(config_.requestedLifetimeSeconds), now);
  // "More than" the idle time: at exactly idleDrop a record stays.
  for (size_t i = 0; i < permissions_.size();) {
    auto& p = permissions_[i];
    if (!p.pending && now > p.lastUsed + config_.idleDropMicros) {
      removeAt(permissions_, i);
      continue;  // the moved record is looked at next
    }
    if (!p.pending && now >= p.refreshAt) {
      p.pending = true;
      queueTxn(TxnKind::createPermission(p.ip), now);
    }
    ++i;
  }
  for (size_t i = 0; i < channels_.size();) {
    auto& c = channels_[i];
    if (!c.pending && now > c.lastUsed + config_.idleDropMicros) {
      removeAt(channels_, i);
      continue;
    }
    if (!c.pending && now >= c.refreshAt) {
      c.pending = true;
      queueTxn(TxnKind::channelBind(c.peer, c.number), now);
    }
    ++i;
  }
}

// Runs in three steps: state changes may queue requests, expired transactions are failed, then the
// first due one is written. A request queued in the first step can therefore leave in the same
// call.
std::optional<size_t> TurnClient::pollTransmit(uint64_t nowMicros, std::span<uint8_t> buffer) {
  const uint64_t now = nowMicros;
  switch (state_) {
    case TurnState::Idle:
      state_ = TurnState::Allocating;
      queueTxn(TxnKind::allocate(), now);
      break;
    case TurnState::Allocating:
      // An Allocate that ends sets the next state itself, so this only catches Allocating with no
      // Allocate left to wait for.
      if (!pending(Tag::Allocate)) state_ = TurnState::Failed;
      break;
    case TurnState::Allocated:
      stepAllocated(now);
      break;
    // Nothing new is started here, but transactions that are already queued are still sent or
    // given up below.
    case TurnState::Failed:
      break;
  }

  // Give up what was sent the last time and not answered. failTxn may drop
  // other transactions, so search afresh after each.
  for (;;) {
    const auto it = std::find_if(txns_.begin(), txns_.end(), [&](const turn::Txn& t) {
      return t.sends >= config_.maxSends && now >= t.nextSend;
    });
    if (it == txns_.end()) break;
    // Copied because removeAt overwrites or destroys the element that `it` points to.
    const TxnKind kind = it->kind;
    removeAt(txns_, static_cast<size_t>(it - txns_.begin()));
    ++stats_.givenUp;
    failTxn(kind, 0, now);
  }

  for (auto& t : txns_) {
    if (t.sends >= config_.maxSends || now < t.nextSend) continue;
    const uint8_t s = t.sends;
    // The wait doubles with each send up to the cap. With the defaults, s = 0, 1, 2, 3 gives 0.5,
    // 1, 2 and 4 s; s = 4 would give 8 s and is cut to 4 s. Limiting the shift to 4 keeps it small
    // whatever `maxSends` is.
    const uint64_t rto = std::min(config_.initialRtoMicros << std::min<uint8_t>(s, 4), config_.maxRtoMicros);
    // The schedule moves on before the request is written, so one that does not fit the buffer
    // also uses up a send and is not due again at once.
    t.nextSend = now + rto;
    t.sends = static_cast<uint8_t>(s + 1);
    const auto length = writeRequest(t, buffer);
    if (length) {
      ++stats_.requestsSent;
      if (s > 0) ++stats_.retransmissions;
    }
    return length;
  }
  return std::nullopt;
}

// Builds the request anew for each send from the current realm, nonce and key. A retransmission
// thus keeps its id but picks up a nonce that another transaction has learned since.
std::optional<size_t> TurnClient::writeRequest(const turn::Txn& txn, std::span<uint8_t> buffer) const {
  stun::Writer w(buffer, stun::messageType(methodFor(txn.kind.tag), stun::MessageClass::request), txn.id);
  switch (txn.kind.tag) {
    case Tag::Allocate: {
      // The protocol number of UDP, followed by three reserved bytes.
      static constexpr uint8_t kUdp[4] = {17, 0, 0, 0};
      w.attr(stun::attr::kRequestedTransport, kUdp);
      w.attrU32(stun::attr::kLifetime, config_.requestedLifetimeSeconds);
      break;
    }
    case Tag::Refresh:
      w.attrU32(stun::attr::kLifetime, txn.kind.lifetime);
      break;
    case Tag::CreatePermission:
      // A permission covers a peer's IP address whatever the port, so the port is left at 0.
      w.attrXorAddress(stun::attr::kXorPeerAddress, base::SocketAddress(txn.kind.ip, 0));
      break;
    case Tag::ChannelBind: {
      // The number goes in network byte order, followed by two reserved bytes: 0x4001 becomes 40
      // 01 00 00.
      const uint8_t number[4] = {static_cast<uint8_t>(txn.kind.number >> 8), static_cast<uint8_t>(txn.kind.number),
                                 0, 0};
      w.attr(stun::attr::kChannelNumber, number);
      w.attrXorAddress(stun::attr::kXorPeerAddress, txn.kind.peer);
      break;
    }
  }
  // These attributes must be written before finishWithIntegrity, because the integrity value
  // covers the message up to itself.
  if (txn.authenticated && realm_) {
    w.attrText(stun::attr::kUsername, username_);
    w.attr(stun::attr::kRealm, *realm_);
    w.attr(stun::attr::kNonce, nonce_ ? std::span<const uint8_t>(*nonce_) : std::span<const uint8_t>{});
    return w.finishWithIntegrity(key_);
  }
  return w.finish();
}

TurnInput TurnClient::handleInput(std::span<const uint8_t> datagram, const base::SocketAddress& from, uint64_t nowMicros) {
  const uint64_t now = nowMicros;
  // Only the server speaks for the allocation; anyone else could forge
  // answers or inject payloads.
  if (from != server_) {
    ++stats_.ignoredResponses;
    return {};
  }
  if (datagram.size() < 4) return {};
  // The first byte tells the two formats apart: STUN messages begin with two zero bits, so they
  // stay below 0x40, while channel numbers from 0x4000 to 0x7FFF put 0x40 to 0x7F there.
  if (datagram[0] >= 0x40 && datagram[0] <= 0x7F) {
    const auto data = stun::ChannelData::parse(datagram);
    if (!data) return {};
    for (auto& c : channels_) {
      // Data on an unknown or not yet bound channel yields nothing, since the number is the only
      // hint of the peer.
      if (c.number != data->number || !c.bound) continue;
      c.lastUsed = now;
      lastActivity_ = now;
      ++stats_.payloadsReceived;
      // The payload starts after the 4-byte ChannelData header of number and length.
      return TurnInput{TurnInput::Kind::Data, c.peer, 4, data->payload.size()};
    }
    return {};
  }
  const auto message = stun::Message::parse(datagram);
  if (!message) return {};
  return handleStun(*message, now);
}

TurnInput TurnClient::handleStun(const stun::Message& message, uint64_t now) {
  switch (message.messageClass()) {
    case stun::MessageClass::request:
      return {};
    case stun::MessageClass::indication: {
      if (message.method() != stun::kData || state_ != TurnState::Allocated) return {};
      const auto peerAttr = message.attr(stun::attr::kXorPeerAddress);
      if (!peerAttr) return {};
      const auto peer = stun::decodeXorAddress(peerAttr->value, message.transactionId());
      const auto data = message.attr(stun::attr::kData);
      if (!peer || !data) return {};
      lastActivity_ = now;
      ++stats_.payloadsReceived;
      // The added 4 steps over the attribute's type and length fields to its value.
      return TurnInput{TurnInput::Kind::Data, *peer, data->offset + 4, data->value.size()};
    }
    case stun::MessageClass::success:
    case stun::MessageClass::error:
      break;
  }
  const auto id = message.transactionId();
  const auto it =
      std::find_if(txns_.begin(), txns_.end(), [&](const turn::Txn& t) { return t.id == id && t.sends > 0; });
  if (it == txns_.end()) {
    ++stats_.ignoredResponses;
    return {};
  }
  const size_t index = static_cast<size_t>(it - txns_.begin());
  if (message.messageClass() == stun::MessageClass::success) {
    if (it->authenticated && (!realm_ || !message.verifyIntegrity(key_))) {
      // Left pending: retransmitted, and given up if nothing better comes.
      ++stats_.ignoredResponses;
      return {};
    }
    // Taken as a copy and removed before handling, because the handlers may add or erase
    // transactions.
    const turn::Txn txn = *it;
    removeAt(txns_, index);
    handleSuccess(txn, message, now);
  } else {
    const turn::Txn txn = *it;
    removeAt(txns_, index);
    ++stats_.errorResponses;
    handleError(txn, message, now);
  }
  return TurnInput{TurnInput::Kind::Handled, {}, 0, 0};
}

// Refreshing at half the lifetime leaves the other half for retransmissions. A LIFETIME of 600
// gives 300 s, or 300,000,000 µs; an odd 601 also gives 300 s. Widening before the multiplication
// keeps large lifetimes from overflowing 32 bits.
uint64_t TurnClient::halfLifetime(const stun::Message& message) const {
  const auto attr = message.attr(stun::attr::kLifetime);
  const auto lifetime = attr ? stun::readU32(attr->value) : std::nullopt;
  if (!lifetime) return config_.defaultHalfLifetimeMicros;
  return uint64_t{*lifetime / 2} * kSecond;
}

void TurnClient::handleSuccess(const turn::Txn& txn, const stun::Message& message, uint64_t now) {
  const auto id = message.transactionId();
  switch (txn.kind.tag) {
    case Tag::Allocate: {
      const auto relayedAttr = message.attr(stun::attr::kXorRelayedAddress);
      const auto relayed = relayedAttr ? stun::decodeXorAddress(relayedAttr->value, id) : std::nullopt;
      // An allocation without a readable relayed address is of no use, so it counts as failed. The
      // mapped address is optional.
      if (!relayed) {
        state_ = TurnState::Failed;
        return;
      }
      const auto mappedAttr = message.attr(stun::attr::kXorMappedAddress);
      relayed_ = relayed;
      mapped_ = mappedAttr ? stun::decodeXorAddress(mappedAttr->value, id) : std::nullopt;
      refreshAt_ = now + halfLifetime(message);
      state_ = TurnState::Allocated;
      return;
    }
    case Tag::Refresh:
      if (txn.kind.lifetime != 0) {
        refreshAt_ = now + halfLifetime(message);
      } else {
        // The release was confirmed: the relayed address and all records and requests tied to the
        // allocation go together.
        state_ = TurnState::Idle;
        relayed_.reset();
        dropAllocationState();
      }
      return;
    case Tag::CreatePermission:
      if (auto* p = permissionFor(txn.kind.ip)) {
        p->installed = true;
        p->pending = false;
        p->refreshAt = now + config_.permissionRefreshMicros;
      }
      return;
    case Tag::ChannelBind:
      // Numbers are never reused, so at most one record matches.
      for (auto& c : channels_) {
        if (c.number != txn.kind.number) continue;
        c.bound = true;
        c.pending = false;
        c.refreshAt = now + config_.channelRefreshMicros;
      }
      return;
  }
}

void TurnClient::handleError(turn::Txn txn, const stun::Message& message, uint64_t now) {
  const auto codeAttr = message.attr(stun::attr::kErrorCode);
  if (!codeAttr || codeAttr->value.size() < 4) {
    failTxn(txn.kind, 0, now);
    return;
  }
  // The error code is split into a hundreds digit and a remainder: bytes 4 and 38 make 4 × 100 +
  // 38 = 438.
  const auto code = static_cast<uint16_t>((codeAttr->value[2] & 7) * 100 + codeAttr->value[3]);
  if (code != 401 && code != 438) {
    failTxn(txn.kind, code, now);
    return;
  }
  const auto realmAttr = message.attr(stun::attr::kRealm);
  const auto nonceAttr = message.attr(stun::attr::kNonce);
  // An answer without a realm falls back on the one learned before; with neither, no key can be
  // made and the request fails below.
  std::optional<std::vector<uint8_t>> realm = realmAttr ? std::optional(toBytes(realmAttr->value)) : realm_;
  const bool sameNonce = nonceAttr && nonce_ && std::ranges::equal(nonceAttr->value, *nonce_);
  // A 401 that repeats the nonce we authenticated with rejects our credentials.
  const bool rejected = code == 401 && txn.authenticated && realm_.has_value() && sameNonce;
  // With the default limit of 3, a request may be re-issued three times, and a fourth 401 or 438
  // fails it. The limit also ends a run of challenges that bring a new nonce each time.
  if (!nonceAttr || !realm || rejected || txn.authRetries >= config_.maxAuthRetries) {
    failTxn(txn.kind, code, now);
    return;
  }
  realm_ = std::move(realm);
  nonce_ = toBytes(nonceAttr->value);
  // Derived after `realm_` is replaced, since the key depends on the realm as well as on the user
  // name and credential.
  key_ = stun::longTermKey(username_, asText(*realm_), credential_);
  // A new request with a new id and a full set of sends. It is pushed directly rather than through
  // queueTxn so that the retry count carries over. The record it serves stays pending throughout.
  turn::Txn again;
  again.nextSend = now;
  again.id = stun::randomTransactionId(random_);
  again.kind = txn.kind;
  again.authenticated = true;
  again.authRetries = static_cast<uint8_t>(txn.authRetries + 1);
  txns_.push_back(again);
}

// Records and their transactions are dropped together, so no later answer refers to a record that
// is gone. A pending Allocate stays, as it does not depend on the old allocation.
void TurnClient::dropAllocationState() {
  permissions_.clear();
  channels_.clear();
  std::erase_if(txns_, [](const turn::Txn& t) { return t.kind.tag != Tag::Allocate; });
}

// The common end of requests that were refused or never answered; `code` is 0 when there is no
// error code to go by.
void TurnClient::failTxn(const TxnKind& kind, uint16_t code, uint64_t now) {
  switch (kind.tag) {
    case Tag::Allocate:
      state_ = TurnState::Failed;
      relayed_.reset();
      return;
    case Tag::Refresh:
      if (kind.lifetime == 0) {
        state_ = TurnState::Idle;
      } else {
        // 437: the server forgot the allocation; start a new one.
        state_ = code == 437 ? TurnState::Idle : TurnState::Failed;
      }
      relayed_.reset();
      dropAllocationState();
      return;
    case Tag::CreatePermission:
      // The record is kept and retried after `failedRetryMicros`, by default 30 s, unless it has
      // gone idle by then.
      if (auto* p = permissionFor(kind.ip)) {
        p->pending = false;
        p->refreshAt = now + config_.failedRetryMicros;
      }
      return;
    case Tag::ChannelBind:
      for (auto& c : channels_) {
        if (c.number != kind.number) continue;
        // With `bound` cleared, wrap goes back to Send indications for this peer.
        c.bound = false;
        c.pending = false;
        c.refreshAt = now + config_.failedRetryMicros;
      }
      return;
  }
}

// Permissions are kept per IP and channels per IP and port, so two ports of one host share a
// permission but take two channels. When a table is full, a new peer gets no record there, while
// known peers are still kept alive.
void TurnClient::prepareSend(const base::SocketAddress& peer, uint64_t nowMicros) {
  const uint64_t now = nowMicros;
  lastActivity_ = now;
  if (state_ != TurnState::Allocated) return;
  if (auto* p = permissionFor(peer.address())) {
    p->lastUsed = now;
  } else if (permissions_.size() < config_.maxPermissions) {
    // The record starts as pending, so stepAllocated neither drops nor renews it; the refresh time
    // set here is replaced when the request succeeds or fails.
    permissions_.push_back(turn::Permission{peer.address(), now + config_.permissionRefreshMicros, now, false, true});
    queueTxn(TxnKind::createPermission(peer.address()), now);
  }
  if (auto* c = channelFor(peer)) {
    // The range 0x4000 to 0x4FFF allows 4096 channels over the client's life. Peers beyond that
    // are still reached through Send indications.
    c->lastUsed = now;
  } else if (channels_.size() < config_.maxChannels && nextChannel_ < kChannelLimit) {
    const uint16_t number = nextChannel_++;
    channels_.push_back(turn::Channel{peer, number, now + config_.channelRefreshMicros, now, false, true});
    queueTxn(TxnKind::channelBind(peer, number), now);
  }
}

// Only frames the payload: it queues nothing and does not check the permission, which is why
// prepareSend must run first.
std::optional<size_t> TurnClient::wrap(const base::SocketAddress& peer, std::span<const uint8_t> payload,
                                       std::span<uint8_t> out) {
  if (state_ != TurnState::Allocated) return std::nullopt;
  if (const auto* c = channelFor(peer); c && c->bound) {
    const auto length = stun::ChannelData::write(c->number, payload, out);
    if (length) ++stats_.channelDataWrapped;
    return length;
  }
  // An indication gets no response, so its id is not kept in a transaction.
  stun::Writer w(out, stun::messageType(stun::kSend, stun::MessageClass::indication),
                 stun::randomTransactionId(random_));
  w.attrXorAddress(stun::attr::kXorPeerAddress, peer);
  w.attr(stun::attr::kData, payload);
  const auto length = w.finish();
  if (length) ++stats_.sendIndicationsWrapped;
  return length;
}

// Mirrors the conditions of pollTransmit and stepAllocated, and must change with them or the owner
// wakes late or for nothing. The result may lie in the past, which means work is due now.
std::optional<uint64_t> TurnClient::nextTimeout(uint64_t nowMicros) const {
  std::optional<uint64_t> earliest;
  const auto fold = [&](uint64_t at) { earliest = earliest ? std::min(*earliest, at) : at; };
  if (state_ == TurnState::Idle) fold(nowMicros);
  if (state_ == TurnState::Allocating && !pending(Tag::Allocate)) fold(nowMicros);
  if (state_ == TurnState::Allocated) {
    if (!pending(Tag::Refresh)) fold(refreshAt_);
    // A record goes once it has been idle for more than idleDrop, so the
    // first instant that drops it is one past.
    for (const auto& p : permissions_) {
      // Pending records are left out because their transaction's `nextSend`, folded in below,
      // already covers them.
      if (!p.pending) fold(std::min(p.refreshAt, p.lastUsed + config_.idleDropMicros + 1));
    }
    for (const auto& c : channels_) {
      if (!c.pending) fold(std::min(c.refreshAt, c.lastUsed + config_.idleDropMicros + 1));
    }
  }
  for (const auto& t : txns_) fold(t.nextSend);
  return earliest;
}

}  // namespace halvern::browser_webrtc
