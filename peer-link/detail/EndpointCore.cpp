/*
 * Runs one endpoint: it binds the sockets, routes each received packet by its destination
 * connection id, and creates connections for dialled peers and accepted attempts. The tables of
 * connections and attempts belong to the worker, which is why calls such as connect() and close()
 * post to it; mu_ guards the addresses, counters and watchers that other threads may read. A
 * peer's first packet is parked in incoming_ and announced to a waiting accept(); only
 * acceptIncoming() makes a connection of it. close() sets closed_ and empties the tables, and
 * later tasks check that flag.
 */
#include "peer-link/detail/EndpointCore.hpp"

#include <gnutls/crypto.h>
#include <ifaddrs.h>
#include <ngtcp2/ngtcp2_crypto.h>

#include <algorithm>
#include <future>

#include "peer-link/detail/EndpointBuilderImpl.hpp"

namespace halvern::peer_link::detail {
namespace {

// Limits what an attempt nobody has accepted yet can hold beyond its first packet. Further packets
// are dropped, and the peer's QUIC retransmission makes up for them.
constexpr size_t kMaxStashedPackets = 8;
// Checked against resetsThisSecond_, which sweep() sets back to 0 about once a second.
constexpr size_t kMaxResetsPerSecond = 100;
constexpr char kResetLabel[] = "halvern peer-link stateless reset";

// The default clock. Connections may outlive their endpoint and a worker may
// still run while the process exits, so it is neither the endpoint's own nor
// ever destroyed.
const base::Clock& uptimeClock() {
  static const base::Clock* clock = new base::UptimeClock();
  return *clock;
}

// Connection ids are binary, so the length is passed along; a zero byte stays part of the key
// instead of ending it.
std::string key(base::ByteView cid) { return {reinterpret_cast<const char*>(cid.data()), cid.size()}; }

// Interface addresses of one family, for an endpoint bound to a wildcard.
std::vector<std::string> interfaceAddresses(bool v6, uint16_t port) {
  std::vector<std::string> out;
  ifaddrs* list = nullptr;
  // A failure here does not fail the bind; the wildcard socket still works but adds no direct
  // addresses.
  if (getifaddrs(&list) != 0) return out;
  for (ifaddrs* it = list; it; it = it->ifa_next) {
    // getifaddrs can list an interface without an address, so the pointer is tested before the
    // family is read through it.
    if (!it->ifa_addr || (it->ifa_flags & IFF_UP) == 0) continue;
    if (v6 && it->ifa_addr->sa_family == AF_INET6) {
      auto* sin6 = reinterpret_cast<sockaddr_in6*>(it->ifa_addr);
      if (IN6_IS_ADDR_LINKLOCAL(&sin6->sin6_addr)) continue;  // needs a zone to dial
      boost::asio::ip::address_v6::bytes_type bytes;
      std::copy_n(sin6->sin6_addr.s6_addr, 16, bytes.begin());
      out.push_back(
          base::formatSocketAddress(base::SocketAddress(boost::asio::ip::address_v6(bytes), port)));
    } else if (!v6 && it->ifa_addr->sa_family == AF_INET) {
      auto* sin = reinterpret_cast<sockaddr_in*>(it->ifa_addr);
      // The socket structure holds the address in network byte order, while address_v4 takes its
      // integer in host order.
      boost::asio::ip::address_v4 a(ntohl(sin->sin_addr.s_addr));
      out.push_back(base::formatSocketAddress(base::SocketAddress(a, port)));
    }
  }
  freeifaddrs(list);
  return out;
}

}  // namespace

// Starts nothing yet: the socket and timer callbacks need weak_from_this(), which works only once
// a shared_ptr owns the object, so that is left to bindOnWorker().
EndpointCore::EndpointCore(PeerLinkEndpoint::Options& options, std::shared_ptr<Worker> worker,
                           PeerLinkSecretKey key, std::shared_ptr<TlsIdentity> tls)
    : worker_(std::move(worker)),
      key_(std::move(key)),
      tls_(std::move(tls)),
      config_(options.config),
      relayMode_(options.relayMode),
      alpns_(options.alpns),
      clock_(options.clock ? options.clock : &uptimeClock()),
      maxIdleMicros_(options.config.defaultMaxIdleMicros) {
  // Derived from the identity key, so a restarted endpoint with the same key
  // resets the connections its previous run forgot.
  gnutls_hmac_fast(GNUTLS_MAC_SHA256, key_.secretBytes().data(), key_.secretBytes().size(),
                   kResetLabel, sizeof kResetLabel - 1, resetSecret_.data());
}

// A plain memset of memory about to be released may be optimised away; gnutls_memset is made to
// stay.
EndpointCore::~EndpointCore() { gnutls_memset(resetSecret_.data(), 0, resetSecret_.size()); }

// Blocks until the sockets are bound or have failed, so the caller gets either a working endpoint
// or the error. A missing secret key is replaced by a generated one, which gives the endpoint a
// new identity on each such bind.
PeerLinkResult<std::shared_ptr<EndpointCore>> EndpointCore::bind(PeerLinkEndpoint::Options options) {
  if (options.alpns) {
    for (const auto& alpn : *options.alpns) {
      // TLS stores the length of a protocol name in one byte and does not allow an empty name,
      // hence 1 to 255.
      if (alpn.empty() || alpn.size() > 255) {
        return peerLinkFailure(PeerLinkError::Kind::invalidArgument,
                               "an application protocol must have 1 to 255 bytes");
      }
    }
  }
  PeerLinkSecretKey key = options.secretKey ? *options.secretKey : PeerLinkSecretKey::generate();
  auto tls = TlsIdentity::make(key, ConnectionCore::verifyCallback());
  if (!tls) return std::unexpected(tls.error());
  auto worker = options.ioContext ? Worker::on(*options.ioContext) : Worker::start();
  std::shared_ptr<EndpointCore> core(new EndpointCore(options, worker, key, *tls));
  // Runs f on the worker and waits for it; at once when already there.
  auto onWorkerAndWait = [&](auto f) {
    // Waiting on the worker thread for a task posted to that same thread would never end, so f
    // runs in place there. Elsewhere the wait is what lets the task use this function's locals by
    // reference.
    if (worker->onWorkerThread()) return f();
    std::promise<void> done;
    worker->post([&] {
      f();
      done.set_value();
    });
    done.get_future().wait();
  };
  PeerLinkResult<void> result;
  onWorkerAndWait([&] { result = core->bindOnWorker(options); });
  if (!result) {
    onWorkerAndWait([&] {
      // Set first, so that packet callbacks still on their way return without touching the tables.
      core->closed_ = true;
      for (auto& s : core->sockets_) s->close();
      core->sockets_.clear();
      if (core->relay_) core->relay_->close();
    });
    return std::unexpected(result.error());
  }
  return core;
}

// Gathers the sockets first and starts them afterwards. The order matters: a socket added after
// the loop below would neither be started nor appear among the direct addresses.
PeerLinkResult<void> EndpointCore::bindOnWorker(PeerLinkEndpoint::Options& options) {
  EndpointBuilderImpl builder(*this);
  if (options.preset) {
    options.preset->apply(builder);
  } else {
    builder.applyMinimalPreset();
  }
  if (options.bindAddress) {
    if (auto ok = builder.bindAddress(*options.bindAddress); !ok) return ok;
  }
  // If the preset bound only an IPv4 address, just the IPv6 wildcard is added here; after
  // clearIpTransports() neither is. Port 0 lets the system choose the port.
  if (!builder.cleared()) {
    // Default sockets for the families the preset left alone; a host without
    // IPv6 simply has none.
    if (!builder.boundV4()) (void)bindSocket(base::SocketAddress(boost::asio::ip::address_v4::any(), 0));
    if (!builder.boundV6()) (void)bindSocket(base::SocketAddress(boost::asio::ip::address_v6::any(), 0));
  }
  // With relays an endpoint may have no socket at all (relayed paths only).
  if (sockets_.empty() && relayMode_.isDisabled()) {
    return peerLinkFailure(PeerLinkError::Kind::bind, "no socket bound");
  }

  std::vector<std::string> direct;
  for (const auto& s : sockets_) {
    // The port is read back from the socket because the system may have chosen it. A wildcard
    // address cannot be dialled, so the interface addresses of the same family stand in for it.
    const base::SocketAddress& local = s->localEndpoint();
    if (local.address().is_unspecified()) {
      auto found = interfaceAddresses(s->isV6(), local.port());
      direct.insert(direct.end(), found.begin(), found.end());
    } else {
      direct.push_back(base::formatSocketAddress(local));
    }
    // The endpoint owns its sockets and the sockets own these callbacks; a strong reference would
    // make a cycle that keeps both alive.
    std::weak_ptr<EndpointCore> weak = weak_from_this();
    s->start(
        [weak](base::UdpSocket& socket, const base::SocketAddress& from, base::ByteView packet) {
          if (auto self = weak.lock()) self->onPacket(socket, from, packet);
        },
        [weak] {
          if (auto self = weak.lock()) self->flushReceivers();
        });
  }
  {
    std::lock_guard lock(mu_);
    directAddresses_ = std::move(direct);
  }
  sweepTimer_ = std::make_unique<boost::asio::steady_timer>(worker_->io());
  // The first sweep finds nothing to expire but arms the timer, and each later one arms it again.
  sweep();
  // Without a relay map relay_ stays null, which online(), connect() and close() test for.
  if (const auto* relays = std::get_if<PeerLinkRelayMap>(&relayMode_.value)) {
    std::weak_ptr<EndpointCore> weak = weak_from_this();
    RelayLink::Handlers handlers;
    handlers.onPacket = [weak](const RelayKey& from, base::ByteView packet) {
      if (auto self = weak.lock()) self->onRelayPacket(from, packet);
    };
    handlers.onHomeChange = [weak](const std::optional<std::string>& home) {
      if (auto self = weak.lock()) self->onHomeRelayChange(home);
    };
    relay_ = RelayLink::start(worker_->io(), *relays, key_, RelayLink::Config{config_.relayTrustFile},
                              std::move(handlers));
  }
  return {};
}

PeerLinkResult<void> EndpointCore::bindSocket(const base::SocketAddress& address) {
  auto socket = base::UdpSocket::bind(worker_->io(), address, sockets_.size());
  if (!socket) return peerLinkFailure(PeerLinkError::Kind::bind, socket.error().message);
  std::lock_guard lock(mu_);
  // The text is stored under mu_ so that boundSockets() can answer from another thread without
  // reaching into sockets_, which the worker uses unlocked.
  boundTexts_.push_back(base::formatSocketAddress((*socket)->localEndpoint()));
  sockets_.push_back(std::move(*socket));
  return {};
}

// The builder calls this during the bind, before the endpoint is handed out. Connections made
// later pick the values up through connectionSettings().
void EndpointCore::setTimeouts(uint64_t maxIdleMicros, uint64_t keepAliveMicros) {
  maxIdleMicros_ = maxIdleMicros;
  keepAliveMicros_ = keepAliveMicros;
}

// Settings not copied here keep their defaults, for example 65535 for maxDatagramFrameSize and 64
// pending stream opens. One configured stream limit serves both directions.
ConnectionSettings EndpointCore::connectionSettings() const {
  ConnectionSettings s;
  s.maxIdleMicros = maxIdleMicros_;
  s.keepAliveMicros = keepAliveMicros_;
  s.handshakeTimeoutMicros = config_.handshakeTimeoutMicros;
  s.maxStreamsBidi = config_.maxStreamsPerDirection;
  s.maxStreamsUni = config_.maxStreamsPerDirection;
  s.streamReceiveWindow = config_.streamReceiveWindow;
  s.connectionReceiveWindow = config_.connectionReceiveWindow;
  s.streamSendBuffer = config_.streamSendBuffer;
  s.datagramSendBuffer = config_.datagramSendBuffer;
  s.datagramReceiveBuffer = config_.datagramReceiveBuffer;
  s.presentCertificate = config_.presentClientCertificate;
  return s;
}

PeerLinkEndpointAddr EndpointCore::addr() const {
  std::lock_guard lock(mu_);
  return PeerLinkEndpointAddr{key_.publicKey(), homeRelay_, directAddresses_};
}

std::vector<std::string> EndpointCore::boundSockets() const {
  std::lock_guard lock(mu_);
  return boundTexts_;
}

PeerLinkEndpoint::Stats EndpointCore::stats() const {
  std::lock_guard lock(mu_);
  return stats_;
}

void EndpointCore::online(std::function<void()> done) {
  worker_->post([self = shared_from_this(), done = std::move(done)]() mutable {
    // Direct sockets are reachable once bound; without any, the endpoint is
    // reachable once a relay admitted it.
    if (self->sockets_.empty() && self->relay_ && !self->relay_->homeUrl() && !self->closed_) {
      self->onlineWaiters_.push_back(std::move(done));
      return;
    }
    done();
  });
}

// Watchers are copied under mu_ and called after it is released, so a callback can call addr() or
// cancel its watch. The price is that a watch cancelled on another thread in the meantime may
// still get this one call.
void EndpointCore::onHomeRelayChange(const std::optional<std::string>& home) {
  if (closed_) return;
  std::vector<std::shared_ptr<PeerLinkAddrChangeCallback>> watchers;
  {
    std::lock_guard lock(mu_);
    homeRelay_ = home;
    for (const auto& [id, w] : addrWatchers_) watchers.push_back(w);
  }
  // Read after homeRelay_ was stored, so watchers are told the new address. addr() takes mu_
  // itself, which is why the block above has to end first.
  const PeerLinkEndpointAddr now = addr();
  if (home) {
    auto waiters = std::move(onlineWaiters_);
    onlineWaiters_.clear();
    for (auto& w : waiters) w();
  }
  for (const auto& w : watchers) w->onAddrChange(now);
}

// Needs relay_ to be set: the relay's own packet handler implies it, and connect() tests it first.
Route EndpointCore::relayRoute(const RelayKey& peer) const {
  Route route;
  route.relay = relay_;
  route.relayPeer = peer;
  route.relayUrl = relay_->homeUrl().value_or("");
  return route;
}

// Looks for a connection, then a parked attempt, then opens a new attempt, like the path for UDP
// packets. The connection is not put into receivers_, because that list is flushed at the end of a
// UDP socket's reads.
void EndpointCore::onRelayPacket(const RelayKey& from, base::ByteView packet) {
  if (closed_) return;
  ngtcp2_version_cid vc{};
  // A short header does not state the length of its connection id, so the decoder is told the
  // length this side issues.
  if (ngtcp2_pkt_decode_version_cid(&vc, packet.data(), packet.size(), kConnectionIdLength) != 0) {
    std::lock_guard lock(mu_);
    ++stats_.packetsDropped;
    return;
  }
  std::string dcid = key(base::ByteView(vc.dcid, vc.dcidlen));
  if (auto it = byCid_.find(dcid); it != byCid_.end()) {
    // Copied out of the map first: handling the packet may retire this id and with it the map's
    // reference.
    std::shared_ptr<ConnectionCore> conn = it->second;
    conn->receivePacket(packet);
    return;
  }
  if (auto it = incomingByCid_.find(dcid); it != incomingByCid_.end()) {
    auto& pending = incoming_.at(it->second);
    if (pending.later.size() < kMaxStashedPackets) pending.later.emplace_back(packet.begin(), packet.end());
    return;
  }
  ngtcp2_pkt_hd hd{};
  // In QUIC the top bit of the first byte marks a long header, the form a connection's opening
  // packet has.
  const bool longHeader = (packet[0] & 0x80) != 0;
  // No stateless resets or refusals over the relay: the relay already tells
  // a sender when its peer is gone, and full means drop.
  if (!longHeader || !alpns_ || ngtcp2_accept(&hd, packet.data(), packet.size()) != 0 ||
      handshaking_.size() + incoming_.size() >= config_.maxHandshakes ||
      live_.size() + incoming_.size() >= config_.maxConnections) {
    std::lock_guard lock(mu_);
    ++stats_.packetsDropped;
    return;
  }
  uint64_t id = nextIncomingId_++;
  incoming_.emplace(id, PendingIncoming{relayRoute(from), base::Bytes(packet.begin(), packet.end()), {}, dcid,
                                        nowMicros()});
  // incoming_ and incomingByCid_ are filled and erased together, so at() above finds an entry for
  // each number it is given. incomingQueue_ may lag behind; deliverIncoming() skips numbers whose
  // attempt is gone.
  incomingByCid_.emplace(dcid, id);
  incomingQueue_.push_back(id);
  deliverIncoming();
}

PeerLinkWatchHandle EndpointCore::watchAddr(std::shared_ptr<PeerLinkAddrChangeCallback> callback) {
  std::lock_guard lock(mu_);
  uint64_t id = nextWatchId_++;
  addrWatchers_.emplace(id, std::move(callback));
  // The handle may outlive the endpoint; its weak reference then yields nothing and there is no
  // entry left to erase.
  return PeerLinkWatchHandle([weak = weak_from_this(), id] {
    if (auto self = weak.lock()) {
      std::lock_guard lock(self->mu_);
      self->addrWatchers_.erase(id);
    }
  });
}

void EndpointCore::onPacket(base::UdpSocket& socket, const base::SocketAddress& from,
                            base::ByteView packet) {
  if (closed_) return;
  ngtcp2_version_cid vc{};
  if (ngtcp2_pkt_decode_version_cid(&vc, packet.data(), packet.size(), kConnectionIdLength) != 0) {
    std::lock_guard lock(mu_);
    ++stats_.packetsDropped;
    return;
  }
  std::string dcid = key(base::ByteView(vc.dcid, vc.dcidlen));
  if (auto it = byCid_.find(dcid); it != byCid_.end()) {
    std::shared_ptr<ConnectionCore> conn = it->second;  // may unregister itself
    conn->receivePacket(packet, false);
    // A connection is listed once however many packets it gets in this round of reads: five
    // packets for one connection lead to one flushAfterReads().
    if (std::find(receivers_.begin(), receivers_.end(), conn) == receivers_.end()) {
      receivers_.push_back(std::move(conn));
    }
    return;
  }
  if (auto it = incomingByCid_.find(dcid); it != incomingByCid_.end()) {
    auto& pending = incoming_.at(it->second);
    if (pending.later.size() < kMaxStashedPackets) pending.later.emplace_back(packet.begin(), packet.end());
    return;
  }
  onUnknownPacket(socket, from, packet, vc);
}

void EndpointCore::flushReceivers() {
  // The list is moved out before any connection runs, so the loop does not depend on receivers_
  // staying unchanged. Its shared pointers keep a connection alive through its own flush.
  auto receivers = std::move(receivers_);
  receivers_.clear();
  for (const auto& conn : receivers) conn->flushAfterReads();
}

void EndpointCore::onUnknownPacket(base::UdpSocket& socket, const base::SocketAddress& from,
                                   base::ByteView packet, const ngtcp2_version_cid& vc) {
  bool longHeader = (packet[0] & 0x80) != 0;
  if (!longHeader) {
    // A stateless reset carries no connection id of ours: hand it to the
    // connections with this peer, which check its token. Only a packet no
    // connection could want is answered with a reset of our own.
    std::vector<std::shared_ptr<ConnectionCore>> peers;
    // Matches are collected before any packet is delivered, because a reset may end a connection
    // and connectionFinished() would then erase from live_ during the loop.
    for (const auto& conn : live_) {
      if (conn->routesTo(socket, from)) peers.push_back(conn);
    }
    if (peers.empty()) {
      sendStatelessReset(socket, from, packet, vc);
      return;
    }
    for (const auto& conn : peers) conn->receivePacket(packet);
    return;
  }
  ngtcp2_pkt_hd hd{};
  // Without alpns_ the endpoint takes no incoming attempts. ngtcp2_accept also rejects packets
  // that cannot open a connection, and it fills hd for the refusal below.
  if (!alpns_ || ngtcp2_accept(&hd, packet.data(), packet.size()) != 0) {
    std::lock_guard lock(mu_);
    ++stats_.packetsDropped;
    return;
  }
  // Parked attempts count towards both limits, since each may still become a connection. With
  // maxHandshakes at 100, 90 handshakes and 10 parked attempts turn the next one away.
  if (handshaking_.size() + incoming_.size() >= config_.maxHandshakes ||
      live_.size() + incoming_.size() >= config_.maxConnections) {
    {
      // The lock covers only the counter and is released before anything is sent.
      std::lock_guard lock(mu_);
      ++stats_.incomingRefused;
    }
    refuseInitial(socket, from, hd);
    return;
  }
  uint64_t id = nextIncomingId_++;
  std::string dcid = key(base::ByteView(vc.dcid, vc.dcidlen));
  incoming_.emplace(id, PendingIncoming{Route{socket.shared_from_this(), from, nullptr, {}, {}},
                                        base::Bytes(packet.begin(), packet.end()), {}, dcid,
                                        nowMicros()});
  incomingByCid_.emplace(dcid, id);
  incomingQueue_.push_back(id);
  deliverIncoming();
}

void EndpointCore::sendStatelessReset(base::UdpSocket& socket, const base::SocketAddress& from,
                                      base::ByteView packet, const ngtcp2_version_cid& vc) {
  // Smaller than what triggered it, so two endpoints cannot loop.
  if (packet.size() < 1 + NGTCP2_STATELESS_RESET_TOKENLEN + NGTCP2_MIN_STATELESS_RESET_RANDLEN + 1 ||
      resetsThisSecond_ >= kMaxResetsPerSecond) {
    return;
  }
  ++resetsThisSecond_;
  ngtcp2_cid cid;
  ngtcp2_cid_init(&cid, vc.dcid, vc.dcidlen);
  std::array<uint8_t, NGTCP2_STATELESS_RESET_TOKENLEN> token{};
  // The token follows from the id and resetSecret_ alone, so it can be made for a connection of
  // which nothing else is remembered.
  statelessResetToken(token.data(), cid);
  // A 50-byte packet gives 50 - 2 - 16 = 32 random bytes, which together with the 16-byte token
  // stays below 50. From 58 bytes on the cap of 40 applies, and the result still fits the 64-byte
  // buffer.
  size_t randLength = std::min<size_t>(packet.size() - 2 - NGTCP2_STATELESS_RESET_TOKENLEN, 40);
  std::array<uint8_t, 40> random{};
  gnutls_rnd(GNUTLS_RND_NONCE, random.data(), randLength);
  std::array<uint8_t, 64> out{};
  ngtcp2_ssize n = ngtcp2_pkt_write_stateless_reset(out.data(), out.size(), token.data(),
                                                    random.data(), randLength);
  if (n > 0) {
    {
      std::lock_guard lock(mu_);
      ++stats_.statelessResetsSent;
    }
    socket.send(from, base::ByteView(out.data(), static_cast<size_t>(n)));
  }
}

void EndpointCore::refuseInitial(base::UdpSocket& socket, const base::SocketAddress& from,
                                 const ngtcp2_pkt_hd& hd) {
  std::array<uint8_t, 1500> out{};
  // The ids are passed crosswise: the peer's source id is the destination of the answer. The
  // header alone is enough for this, so a refusal creates no connection.
  ngtcp2_ssize n = ngtcp2_crypto_write_connection_close(out.data(), out.size(), hd.version, &hd.scid,
                                                        &hd.dcid, NGTCP2_CONNECTION_REFUSED,
                                                        nullptr, 0);
  if (n > 0) socket.send(from, base::ByteView(out.data(), static_cast<size_t>(n)));
}

// Pairs the longest-waiting accept with the oldest attempt until one side runs out. The attempt
// stays in incoming_, still collecting packets, until it is accepted, dropped or swept.
void EndpointCore::deliverIncoming() {
  while (!acceptWaiters_.empty() && !incomingQueue_.empty()) {
    uint64_t id = incomingQueue_.front();
    incomingQueue_.pop_front();
    auto it = incoming_.find(id);
    // The attempt was dropped or timed out while queued; skipping it here does not use up a
    // waiter.
    if (it == incoming_.end()) continue;
    auto done = std::move(acceptWaiters_.front());
    acceptWaiters_.pop_front();
    const auto& route = it->second.route;
    done(PeerLinkIncoming(shared_from_this(), id,
                          route.isRelay() ? route.relayUrl : base::formatSocketAddress(route.remote)));
  }
}

void EndpointCore::accept(std::function<void(std::optional<PeerLinkIncoming>)> done) {
  worker_->post([self = shared_from_this(), done = std::move(done)]() mutable {
    if (self->closed_) return done(std::nullopt);
    // Queued even when an attempt is ready, so that earlier accepts are served first.
    self->acceptWaiters_.push_back(std::move(done));
    self->deliverIncoming();
  });
}

void EndpointCore::acceptIncoming(uint64_t id, Completion<std::shared_ptr<ConnectionCore>> done) {
  worker_->post([self = shared_from_this(), id, done = std::move(done)] {
    // The number may be stale by now: sweep() removes attempts that the application has held for
    // too long.
    auto it = self->incoming_.find(id);
    if (self->closed_ || it == self->incoming_.end()) {
      return done(peerLinkFailure(PeerLinkError::Kind::handshake, "the attempt is gone"));
    }
    PendingIncoming pending = std::move(it->second);
    self->incoming_.erase(it);
    // Both entries go before the connection exists, so later packets are no longer stashed for an
    // attempt that nobody will read again.
    self->incomingByCid_.erase(pending.dcid);
    ngtcp2_pkt_hd hd{};
    // The header is decoded again from the stored bytes instead of being kept, because its token
    // field points into the packet it was read from.
    if (ngtcp2_accept(&hd, pending.firstPacket.data(), pending.firstPacket.size()) != 0) {
      return done(peerLinkFailure(PeerLinkError::Kind::handshake, "unreadable first packet"));
    }
    // alpns_ has a value here, since an attempt is parked only when it is set.
    ConnectionCore::Init init{self->worker_, self.get(), self->clock_, self->tls_,
                              self->connectionSettings(), pending.route, *self->alpns_,
                              std::nullopt};
    auto conn = ConnectionCore::accept(std::move(init), hd);
    if (!conn) return done(std::unexpected(conn.error()));
    // Listed before the first packet is handled: that packet may already end the handshake or the
    // connection, and an insertion after the matching erase would leave a finished connection
    // behind.
    self->live_.insert(*conn);
    self->handshaking_.insert(conn->get());
    (*conn)->receivePacket(pending.firstPacket);
    // Replayed in arrival order after the first packet, which opens the connection the others
    // belong to.
    for (const auto& p : pending.later) (*conn)->receivePacket(p);
    done(*conn);
  });
}

void EndpointCore::dropIncoming(uint64_t id, bool refuse) {
  worker_->post([self = shared_from_this(), id, refuse] {
    auto it = self->incoming_.find(id);
    if (it == self->incoming_.end()) return;
    // Only a direct route has a socket to answer from; a relayed attempt is dropped silently, as
    // is any attempt when refuse is false.
    if (refuse && !self->closed_ && !it->second.route.isRelay()) {
      ngtcp2_pkt_hd hd{};
      const auto& p = it->second.firstPacket;
      if (ngtcp2_accept(&hd, p.data(), p.size()) == 0) {
        self->refuseInitial(*it->second.route.socket, it->second.route.remote, hd);
      }
    }
    self->incomingByCid_.erase(it->second.dcid);
    self->incoming_.erase(it);
  });
}

void EndpointCore::connect(const PeerLinkEndpointAddr& address, base::Bytes alpn,
                           Completion<std::shared_ptr<ConnectionCore>> done) {
  worker_->post([self = shared_from_this(), address, alpn = std::move(alpn),
                 done = std::move(done)]() mutable {
    // Uses done by reference, so it must not be called after done has been moved into the
    // whenEstablished() callback.
    auto fail = [&](PeerLinkError::Kind kind, std::string why) {
      done(peerLinkFailure(kind, std::move(why)));
    };
    if (self->closed_) return fail(PeerLinkError::Kind::closed, "endpoint closed");
    if (alpn.empty() || alpn.size() > 255) {
      return fail(PeerLinkError::Kind::invalidArgument, "an application protocol must have 1 to 255 bytes");
    }
    std::optional<Route> route;
    // Addresses are tried in the given order, and the first that parses and has a socket of its
    // family is taken. Having a route here says nothing about whether the peer can be reached on
    // it.
    for (const auto& text : address.directAddresses) {
      auto remote = base::parseSocketAddress(text);
      if (!remote) continue;
      if (auto socket = self->socketFor(*remote)) {
        route = Route{socket, *remote, nullptr, {}, {}};
        break;
      }
    }
    // A relay route needs both sides on the same relay. An absent home URL does not equal a
    // present one, so this also requires a connected home relay.
    if (!route && address.relayUrl && self->relay_ && self->relay_->homeUrl() == *address.relayUrl) {
      route = self->relayRoute(address.id.bytes());
    }
    if (!route) {
      if (address.relayUrl && self->relay_) {
        return fail(PeerLinkError::Kind::connect,
                    self->relay_->homeUrl() ? "the peer's relay is not this endpoint's home relay"
                                            : "no home relay connected");
      }
      if (!address.directAddresses.empty()) {
        return fail(PeerLinkError::Kind::connect, "no socket for any of the peer's direct addresses");
      }
      return fail(PeerLinkError::Kind::connect,
                  address.relayUrl ? "no direct address, and relay paths are not available"
                                   : "no address to dial");
    }
    if (self->handshaking_.size() >= self->config_.maxHandshakes ||
        self->live_.size() >= self->config_.maxConnections) {
      return fail(PeerLinkError::Kind::limit, "too many connections or handshakes in progress");
    }
    ConnectionCore::Init init{self->worker_, self.get(), self->clock_, self->tls_,
                              self->connectionSettings(), *route, {alpn}, address.id};
    auto conn = ConnectionCore::connect(std::move(init));
    if (!conn) return done(std::unexpected(conn.error()));
    // Listing the connection and registering the completion both come before flushNow(), so the
    // outcome of the handshake finds them in place.
    self->live_.insert(*conn);
    self->handshaking_.insert(conn->get());
    (*conn)->whenEstablished([conn = *conn, done = std::move(done)](PeerLinkResult<void> ok) {
      if (!ok) return done(std::unexpected(ok.error()));
      done(conn);
    });
    (*conn)->flushNow();
  });
}

// Matches by address family alone, so with two IPv4 sockets the one bound first is used for
// dialling.
std::shared_ptr<base::UdpSocket> EndpointCore::socketFor(const base::SocketAddress& remote) const {
  for (const auto& s : sockets_) {
    if (s->isV6() == remote.address().is_v6()) return s;
  }
  return nullptr;
}

// Runs about once a second, so with a 10-second handshake timeout an attempt goes after roughly 10
// to 11 seconds. Its number stays in incomingQueue_ and is skipped there.
void EndpointCore::sweep() {
  resetsThisSecond_ = 0;
  uint64_t now = nowMicros();
  for (auto it = incoming_.begin(); it != incoming_.end();) {
    if (now - it->second.arrivedMicros > config_.handshakeTimeoutMicros) {
      incomingByCid_.erase(it->second.dcid);
      it = incoming_.erase(it);
    } else {
      ++it;
    }
  }
  sweepTimer_->expires_after(std::chrono::seconds(1));
  // Cancelling the timer reports an error, which ends the chain; the weak reference lets the
  // endpoint go away while a wait is pending.
  sweepTimer_->async_wait([weak = weak_from_this()](const boost::system::error_code& ec) {
    if (ec) return;
    if (auto self = weak.lock(); self && !self->closed_) self->sweep();
  });
}

void EndpointCore::close(std::function<void()> done) {
  worker_->post([self = shared_from_this(), done = std::move(done)] {
    if (!self->closed_) {
      self->closed_ = true;
      // A copy, because closing a connection may call connectionFinished() and erase from live_
      // while the loop runs. It also keeps the connections alive until all are closed.
      auto live = self->live_;
      for (const auto& conn : live) conn->closeForEndpoint();
      self->live_.clear();
      self->byCid_.clear();
      self->handshaking_.clear();
      self->incoming_.clear();
      self->incomingByCid_.clear();
      self->incomingQueue_.clear();
      self->receivers_.clear();
      auto waiters = std::move(self->acceptWaiters_);
      self->acceptWaiters_.clear();
      // closed_ is already set, so an accept() made in response to this gets an empty result as
      // well and does not wait again.
      for (auto& w : waiters) w(std::nullopt);
      for (auto& s : self->sockets_) s->close();
      self->sockets_.clear();
      if (self->sweepTimer_) self->sweepTimer_->cancel();
      if (self->relay_) self->relay_->close();
      self->onlineWaiters_.clear();
      // Taken last and released at the end of this block, so the completion below runs without mu_
      // held.
      std::lock_guard lock(self->mu_);
      self->addrWatchers_.clear();
    }
    // Outside the check, so a second close() also completes.
    if (done) done();
  });
}

void EndpointCore::registerConnectionId(base::ByteView cid, const std::shared_ptr<ConnectionCore>& conn) {
  // After close() the map stays empty; a late registration would otherwise hold a reference to its
  // connection again.
  if (!closed_) byCid_[key(cid)] = conn;
}

void EndpointCore::retireConnectionId(base::ByteView cid) { byCid_.erase(key(cid)); }

void EndpointCore::statelessResetToken(uint8_t* token, const ngtcp2_cid& cid) {
  ngtcp2_crypto_generate_stateless_reset_token(token, resetSecret_.data(), resetSecret_.size(), &cid);
}

// Erasing an entry that is already gone does nothing, so this may follow close(), which clears the
// set.
void EndpointCore::handshakeEnded(const ConnectionCore& conn) { handshaking_.erase(&conn); }

// Gives up only the reference in live_. Those in byCid_ go separately through
// retireConnectionId(), so the connection lives on until its ids are retired too.
void EndpointCore::connectionFinished(const std::shared_ptr<ConnectionCore>& conn) {
  live_.erase(conn);
}

}  // namespace halvern::peer_link::detail
