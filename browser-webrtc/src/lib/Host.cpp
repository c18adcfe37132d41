/*
 * Starts and stops the host and carries out callers' operations on its sessions. Offers and
 * candidates are parsed before the state lock is taken; under the lock an operation finds its
 * session by id and changes it. Changes that may give the I/O thread new work or an earlier
 * deadline are followed by a wake, sent after the lock is released. Host owns the thread, while
 * the state lives in HostInner, which the thread also holds, so both sides work on the same
 * sessions, relays and STUN lists.
 */
#include "browser-webrtc/src/lib/Host.hpp"

#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <system_error>

#include "base/Clock.hpp"
#include "browser-webrtc/src/lib/InterfaceAddresses.hpp"
#include "browser-webrtc/src/lib/detail/DebugLine.hpp"
#include "browser-webrtc/src/lib/detail/HostInner.hpp"
#include "browser-webrtc/src/lib/detail/Utf8Lossy.hpp"
#include "browser-webrtc/src/stack/SessionDescription.hpp"

namespace halvern::browser_webrtc {
namespace {

using detail::HostInner;
using stack::SessionDescription;

// Returns only the error half, which converts to an expected of whichever value type the caller
// returns.
std::unexpected<HostError> failure(HostError::Kind kind, std::string message = {}, int code = 0) {
  return std::unexpected(HostError{kind, std::move(message), code});
}

std::expected<SessionDescription, HostError> parseOffer(std::string_view text) {
  auto offer = SessionDescription::parse(text);
  if (!offer) return failure(HostError::Kind::Negotiation, offer.error().message);
  return std::move(*offer);
}

// The first media section with a ufrag or a password decides, even if it has only the ufrag: the
// result is then "" and not the session-level password. That one counts only when no section has
// either.
std::string effectivePassword(const SessionDescription& offer) {
  for (const auto& m : offer.media) {
    if (m.attributes.iceUfrag || m.attributes.icePwd) return m.attributes.icePwd.value_or("");
  }
  return offer.session.icePwd.value_or("");
}

}  // namespace

Host::Host(std::shared_ptr<HostInner> inner) : inner_(std::move(inner)) {}

std::expected<std::unique_ptr<Host>, HostError> Host::start(Options options) {
  std::optional<stack::Certificate> certificate;
  if (!options.certificate) {
    auto made = stack::Certificate::generate();
    if (!made) return failure(HostError::Kind::Stack, "cannot generate a DTLS certificate");
    certificate = std::move(*made);
  } else {
    const auto& [der, key] = *options.certificate;
    if (der.empty() || key.empty()) return failure(HostError::Kind::Stack, "empty DTLS certificate");
    auto loaded = stack::Certificate::fromDer(der, key);
    if (!loaded) return failure(HostError::Kind::Stack, loaded.error().message);
    certificate = std::move(*loaded);
  }

  const auto ips = interfaceAddresses(options.includeLoopback);
  if (!ips) return failure(HostError::Kind::Io, "cannot list the network interfaces", ips.error());
  auto io = std::make_unique<boost::asio::io_context>();
  std::vector<std::shared_ptr<base::UdpSocket>> sockets;
  for (const auto& ip : *ips) {
    // Bound non-blocking; an address that cannot be bound is skipped.
    auto socket = base::UdpSocket::bind(*io, base::SocketAddress(ip, options.port), sockets.size());
    // The bind above was given the current size as its number, so a skipped address leaves no gap.
    // After two successes and one failure, the next socket still gets 2, its position in the list.
    if (socket) sockets.push_back(std::move(*socket));
  }
  if (sockets.empty()) return failure(HostError::Kind::Io, "no usable network interface", EADDRNOTAVAIL);

  int pair[2];
  // Both ends are non-blocking, so a full or empty pair cannot stall the thread that writes or
  // reads it.
  if (::socketpair(AF_UNIX, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0, pair) != 0) {
    return failure(HostError::Kind::Io, "wake socket pair", errno);
  }
  auto inner = std::make_shared<HostInner>(std::move(io), std::move(sockets), std::move(*certificate),
                                           std::move(options.sink), options.relayOnly, pair[0], pair[1]);
  // Asks for the first spare peer without delay; accept later asks for its replacement with one.
  inner->prepareSpare(0);
  // The constructor is private, so make_unique could not call it.
  std::unique_ptr<Host> host(new Host(inner));
  host->setIceServers(std::move(options.stunServers), {});
  try {
    // The thread keeps its own reference, so HostInner outlives run().
    host->io_ = std::thread([inner] { inner->run(); });
  } catch (const std::system_error& e) {
    // The spare is stopped by hand because clearing inner_ makes the destructor return at once.
    // The local `inner` keeps the object alive for this.
    inner->stopSpare();
    host->inner_.reset();
    return failure(HostError::Kind::Io, "cannot start the I/O thread", e.code().value());
  }
  return host;
}

Host::~Host() {
  if (!inner_) return;
  // The flag is set before the wake. In the other order the thread could wake, find no stop and go
  // back to sleep, and the join would wait on it.
  inner_->stop.store(true, std::memory_order_seq_cst);
  inner_->wake();
  if (io_.joinable()) io_.join();
  inner_->stopSpare();
}

std::vector<base::SocketAddress> Host::localAddresses() const { return inner_->addresses; }

// Prepares the peer and its answer without holding the state lock, so other sessions are not held
// up by that work, and takes the lock again only to insert the finished session.
std::expected<std::pair<uint64_t, std::string>, HostError> Host::accept(std::string_view text) {
  auto offer = parseOffer(text);
  if (!offer) return std::unexpected(offer.error());
  auto candidates = inner_->localCandidates();
  if (!candidates) return std::unexpected(candidates.error());
  {
    // Refused before any work: a flood of offers cannot grow the table.
    std::lock_guard lock(inner_->stateMutex);
    if (inner_->state.sessions.full()) return failure(HostError::Kind::Negotiation, "too many sessions");
  }
  auto peer = inner_->takeSpare();
  // No spare is ready, for example when offers arrive faster than spares are made, so this caller
  // makes a peer itself.
  if (!peer) {
    auto made = inner_->makePeer();
    if (!made) return std::unexpected(made.error());
    peer = std::move(*made);
  }
  inner_->prepareSpare(HostInner::kSpareDelayMicros);
  Session session;
  session.createdMicros = base::uptimeMicros();
  // The peer must know the local candidates before it forms its answer.
  for (const auto& c : *candidates) peer->addLocalCandidate(c);
  // Remembered for restartIce, which compares later offers with the role chosen now.
  session.offerSetupPassive = offer->effectiveSetup() == std::optional<std::string>("passive");
  session.remotePassword = effectivePassword(*offer);
  auto answer = peer->acceptOffer(*offer, session.createdMicros);
  if (!answer) return failure(HostError::Kind::Negotiation, answer.error().message);
  session.peer = std::move(peer);
  uint64_t id = 0;
  {
    std::lock_guard lock(inner_->stateMutex);
    // Checked again because the lock was free in between. With one place left, two callers can
    // both pass the first check; the slower one is refused here and its peer is destroyed with
    // `session`.
    if (inner_->state.sessions.full()) return failure(HostError::Kind::Negotiation, "too many sessions");
    id = inner_->state.sessions.insert(std::move(session));
  }
  inner_->wake();
  return std::pair{id, answer->toString()};
}

std::expected<std::pair<bool, size_t>, HostError> Host::send(uint64_t id, uint32_t channel,
                                                             std::span<const uint8_t> bytes) {
  bool needsWake = false;
  std::expected<std::pair<bool, size_t>, HostError> result;
  {
    std::lock_guard lock(inner_->stateMutex);
    auto& st = inner_->state;
    Session* s = st.sessions.find(id);
    if (!s) return failure(HostError::Kind::UnknownSession);
    // The range check comes first because the channel number indexes the array. The entry holds
    // the stream id that the peer knows the channel by.
    if (channel >= kChannelCount || !s->channels[channel] || !s->peer->hasChannel(*s->channels[channel])) {
      return failure(HostError::Kind::ChannelNotOpen);
    }
    const uint16_t stream = *s->channels[channel];
    const auto written = s->peer->write(stream, bytes);
    if (!written) return failure(HostError::Kind::Stack, written.error().message);
    const size_t buffered = s->peer->bufferedAmount(stream).value_or(0);
    // Taken before the drain, which may remove the session; `s` must not be used after that call.
    result = std::pair{*written, buffered};
    const auto next = st.sessions.drainOrRemove(id, base::uptimeMicros());
    // Wakes the I/O thread only if it would otherwise be late. If it sleeps until 5000, a next
    // deadline of 3000 needs a wake and 8000 does not. A missing deadline, relay activity or
    // queued events need one in any case.
    needsWake = !next || *next < st.deadlineMicros || st.relayActivity || st.sessions.hasEvents();
    // The wake below covers the activity noted so far; left set, the flag would make the next send
    // wake the thread again.
    st.relayActivity = false;
  }
  if (needsWake) inner_->wake();
  return result;
}

void Host::close(uint64_t id) {
  bool removed = false;
  {
    std::lock_guard lock(inner_->stateMutex);
    removed = inner_->state.sessions.remove(id);
  }
  // An unknown or already closed id removes nothing, so a repeated close has no effect.
  if (removed) inner_->wake();
}

std::expected<size_t, HostError> Host::bufferedAmount(uint64_t id, uint32_t channel) {
  std::lock_guard lock(inner_->stateMutex);
  Session* s = inner_->state.sessions.find(id);
  if (!s) return failure(HostError::Kind::UnknownSession);
  if (channel >= kChannelCount || !s->channels[channel]) return failure(HostError::Kind::ChannelNotOpen);
  const auto amount = s->peer->bufferedAmount(*s->channels[channel]);
  if (!amount) return failure(HostError::Kind::ChannelNotOpen);
  return *amount;
}

std::expected<std::optional<uint64_t>, HostError> Host::rttMicros(uint64_t id) {
  std::lock_guard lock(inner_->stateMutex);
  Session* s = inner_->state.sessions.find(id);
  if (!s) return failure(HostError::Kind::UnknownSession);
  // An empty optional is a success: the session is known but has no measurement yet.
  return s->rttMicros;
}

std::expected<std::vector<base::SocketAddress>, HostError> Host::remoteAddresses(uint64_t id) {
  std::lock_guard lock(inner_->stateMutex);
  Session* s = inner_->state.sessions.find(id);
  if (!s) return failure(HostError::Kind::UnknownSession);
  std::vector<base::SocketAddress> out;
  const auto add = [&out](const base::SocketAddress& a) {
    // Keeps the first occurrence, so the selected address leads. Selected A with recent A, B, A
    // gives A, B.
    if (std::find(out.begin(), out.end(), a) == out.end()) out.push_back(a);
  };
  if (s->selectedRemote) add(*s->selectedRemote);
  for (const auto& pair : s->recentPairs) {
    if (pair) add(pair->first);
  }
  return out;
}

std::vector<base::SocketAddress> Host::relayedAddresses() {
  std::lock_guard lock(inner_->stateMutex);
  return inner_->state.relays.relayedAddresses();
}

std::optional<std::string> Host::remoteFingerprint(uint64_t id) {
  std::lock_guard lock(inner_->stateMutex);
  Session* s = inner_->state.sessions.find(id);
  // An unknown session and a peer without a fingerprint give the same empty result.
  if (!s || !s->peer->remoteFingerprint()) return std::nullopt;
  return s->peer->remoteFingerprint()->toString();
}

std::expected<std::string, HostError> Host::restartIce(uint64_t id, std::string_view text) {
  auto offer = parseOffer(text);
  if (!offer) return std::unexpected(offer.error());
  auto candidates = inner_->localCandidates();
  if (!candidates) return std::unexpected(candidates.error());
  std::expected<std::string, HostError> result;
  {
    std::lock_guard lock(inner_->stateMutex);
    auto& table = inner_->state.sessions;
    Session* s = table.find(id);
    if (!s) return failure(HostError::Kind::UnknownSession);
    if (!s->connected) return failure(HostError::Kind::Negotiation, "ICE restart before the session connected");
    const auto& recorded = s->peer->remoteFingerprint();
    const auto offered = offer->fingerprints();
    const bool sameFingerprint =
        recorded && !offered.empty() &&
        std::all_of(offered.begin(), offered.end(), [&](const stack::Fingerprint& f) { return f.matches(*recorded); });
    if (!sameFingerprint) return failure(HostError::Kind::Negotiation, "ICE restart with another DTLS fingerprint");
    const auto setup = offer->effectiveSetup();
    // The DTLS connection goes on through the restart, so its roles must hold. After a first offer
    // of "actpass", "active" is accepted and "passive" refused; after a first offer of "passive"
    // it is the other way round.
    const bool rolesKept = !setup || *setup == "actpass" || (*setup == "active" && !s->offerSetupPassive) ||
                           (*setup == "passive" && s->offerSetupPassive);
    if (!rolesKept) return failure(HostError::Kind::Negotiation, "ICE restart that reverses the DTLS roles");
    for (const auto& c : *candidates) s->peer->addLocalCandidate(c);
    const uint64_t now = base::uptimeMicros();
    auto answer = s->peer->acceptOffer(*offer, now);
    // The restart state and the new password are set only once the peer has taken the offer.
    // Either way the session is drained below and the thread woken.
    if (answer) {
      s->disconnectedSinceMicros.reset();
      s->resetForRestart(effectivePassword(*offer));
      result = answer->toString();
    } else {
      result = failure(HostError::Kind::Negotiation, answer.error().message);
    }
    (void)table.drainOrRemove(id, now);
  }
  inner_->wake();
  return result;
}

std::expected<void, HostError> Host::addRemoteCandidate(uint64_t id, std::string_view text) {
  // Accepts a whole SDP line as well as the bare value: " a=candidate:1 ..." becomes "candidate:1
  // ...".
  std::string_view value = detail::trimWhiteSpace(text);
  while (value.starts_with("a=")) value.remove_prefix(2);
  auto candidate = stack::Candidate::parse(value);
  if (!candidate) return failure(HostError::Kind::Negotiation, candidate.error().message);
  {
    std::lock_guard lock(inner_->stateMutex);
    Session* s = inner_->state.sessions.find(id);
    if (!s) return failure(HostError::Kind::UnknownSession);
    s->peer->addRemoteCandidate(*candidate);
    s->stackDeadlineMicros.reset();  // a new pair may be due for a check at once
  }
  inner_->wake();
  return {};
}

void Host::setIceServers(std::vector<base::SocketAddress> stun, std::vector<TurnServerEntry> turn) {
  {
    std::lock_guard lock(inner_->stateMutex);
    auto& st = inner_->state;
    // An equal list keeps the current round and the mapped addresses. The comparison includes the
    // order, so A,B after B,A counts as a change and drops requests and results that belong to the
    // old list.
    if (stun != st.stunServers) {
      st.stunServers = std::move(stun);
      st.stunRoundMicros.reset();
      st.stunPending.clear();
      st.stunMapped.clear();
    }
    st.relays.update(turn, inner_->hostAddresses(), base::uptimeMicros());
    st.relayActivity = true;
  }
  inner_->wake();
}

}  // namespace halvern::browser_webrtc
