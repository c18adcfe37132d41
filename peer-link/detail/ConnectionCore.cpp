#include "peer-link/detail/ConnectionCore.hpp"

#include "peer-link/detail/ConnectionCallbacks.hpp"

#include <gnutls/crypto.h>
#include <ngtcp2/ngtcp2_crypto_gnutls.h>

#include <cstring>

namespace halvern::peer_link::detail {

namespace {

constexpr int kMaxCloseResends = 32;
constexpr uint64_t kTimerSlackNs = 1'000'000;
// How close the library's pacing deadline must be for it to let packets go
// anyway (ngtcp2 0.12).
constexpr uint64_t kPacingSlackNs = 1'000'000;
// How long acknowledgements of datagram-only traffic may wait for the next
// packets to share one ACK, and for how many packets at most. Well within
// the default max_ack_delay (25 ms) the peer's loss timers allow for.
constexpr uint64_t kAckHoldNs = 2'000'000;
constexpr size_t kAckHoldMaxPackets = 16;

ngtcp2_cid randomCid() {
  ngtcp2_cid cid{};
  cid.datalen = kConnectionIdLength;
  randomBytes(cid.data, cid.datalen);
  return cid;
}

base::ByteView cidBytes(const ngtcp2_cid& cid) { return {cid.data, cid.datalen}; }

void copyEndpoint(const UdpEndpoint& from, sockaddr_storage& to, ngtcp2_addr& addr) {
  std::memcpy(&to, from.data(), from.size());
  addr.addr = reinterpret_cast<ngtcp2_sockaddr*>(&to);
  addr.addrlen = static_cast<ngtcp2_socklen>(from.size());
}

}  // namespace

gnutls_certificate_verify_function* ConnectionCore::verifyCallback() { return certificateCheck(); }

ConnectionCore::ConnectionCore(Init init, bool server)
    : worker_(std::move(init.worker)),
      host_(init.host),
      clock_(init.clock),
      tls_(std::move(init.tls)),
      settings_(init.settings),
      route_(std::move(init.route)),
      alpns_(std::move(init.alpns)),
      expectedPeer_(init.expectedPeer),
      server_(server),
      timer_(worker_->io()),
      packet_(kMaxBurst * kPacketSlot),
      datagramsOut_(init.settings.datagramSendBuffer) {}

ConnectionCore::~ConnectionCore() {
  // ngtcp2 frees its TLS contexts through the session; delete it first.
  conn_.reset();
  session_.reset();
}

PeerLinkResult<std::shared_ptr<ConnectionCore>> ConnectionCore::connect(Init init) {
  std::shared_ptr<ConnectionCore> core(new ConnectionCore(std::move(init), false));
  if (auto ok = core->setUp(nullptr); !ok) return std::unexpected(ok.error());
  return core;
}

PeerLinkResult<std::shared_ptr<ConnectionCore>> ConnectionCore::accept(Init init,
                                                                       const ngtcp2_pkt_hd& initial) {
  std::shared_ptr<ConnectionCore> core(new ConnectionCore(std::move(init), true));
  if (auto ok = core->setUp(&initial); !ok) return std::unexpected(ok.error());
  return core;
}

PeerLinkResult<void> ConnectionCore::setUp(const ngtcp2_pkt_hd* initial) {
  copyEndpoint(route_.socket->localEndpoint(), path_.local, path_.path.local);
  copyEndpoint(route_.remote, path_.remote, path_.path.remote);

  ngtcp2_settings settings;
  ngtcp2_settings_default(&settings);
  settings.initial_ts = nowNs();
  settings.handshake_timeout = settings_.handshakeTimeoutMicros * 1000;
  settings.max_tx_udp_payload_size = 1452;
  settings.max_window = 4 * settings_.connectionReceiveWindow;
  settings.max_stream_window = 4 * settings_.streamReceiveWindow;

  ngtcp2_transport_params params;
  ngtcp2_transport_params_default(&params);
  params.initial_max_stream_data_bidi_local = settings_.streamReceiveWindow;
  params.initial_max_stream_data_bidi_remote = settings_.streamReceiveWindow;
  params.initial_max_stream_data_uni = settings_.streamReceiveWindow;
  params.initial_max_data = settings_.connectionReceiveWindow;
  params.initial_max_streams_bidi = settings_.maxStreamsBidi;
  params.initial_max_streams_uni = settings_.maxStreamsUni;
  params.max_idle_timeout = settings_.maxIdleMicros * 1000;
  params.max_datagram_frame_size = settings_.maxDatagramFrameSize;
  // Routes change below the library, never through QUIC migration.
  params.disable_active_migration = 1;
  connGranted_ = settings_.connectionReceiveWindow;

  ngtcp2_cid scid = randomCid();
  ngtcp2_conn* raw = nullptr;
  int rv = 0;
  if (server_) {
    params.original_dcid = initial->dcid;
    params.stateless_reset_token_present = 1;
    host_->statelessResetToken(params.stateless_reset_token, scid);
    rv = ngtcp2_conn_server_new(&raw, &initial->scid, &scid, &path_.path, initial->version,
                                &callbackTable(true), &settings, &params, nullptr, this);
  } else {
    ngtcp2_cid dcid = randomCid();
    rv = ngtcp2_conn_client_new(&raw, &dcid, &scid, &path_.path, NGTCP2_PROTO_VER_V1,
                                &callbackTable(false), &settings, &params, nullptr, this);
  }
  if (rv != 0) {
    return peerLinkFailure(PeerLinkError::Kind::connect,
                           std::string("cannot create the connection: ") + ngtcp2_strerror(rv));
  }
  conn_.reset(raw);
  if (settings_.keepAliveMicros > 0) {
    ngtcp2_conn_set_keep_alive_timeout(raw, settings_.keepAliveMicros * 1000);
  }

  auto session = tls_->makeSession(server_, alpns_, settings_.presentCertificate);
  if (!session) return std::unexpected(session.error());
  session_ = std::move(*session);
  connRef_.get_conn = [](ngtcp2_crypto_conn_ref* ref) -> ngtcp2_conn* {
    return static_cast<ConnectionCore*>(ref->user_data)->conn_.get();
  };
  connRef_.user_data = this;
  gnutls_session_set_ptr(session_.get(), &connRef_);
  ngtcp2_conn_set_tls_native_handle(raw, session_.get());

  // Register the ids packets will arrive on: our own, and for a server the
  // one the client picked for its first flight.
  auto self = shared_from_this();
  host_->registerConnectionId(cidBytes(scid), self);
  cids_.emplace_back(reinterpret_cast<const char*>(scid.data), scid.datalen);
  if (server_) {
    host_->registerConnectionId(cidBytes(initial->dcid), self);
    cids_.emplace_back(reinterpret_cast<const char*>(initial->dcid.data), initial->dcid.datalen);
  }
  return {};
}

bool ConnectionCore::verifyPeer(gnutls_session_t session) {
  auto key = peerKeyOf(session);
  if (!key) {
    verifyFailure_ = "peer certificate refused: " + key.error();
    return false;
  }
  if (expectedPeer_ && *expectedPeer_ != *key) {
    verifyFailure_ = "the peer's key is not the one dialled";
    return false;
  }
  remoteId_ = *key;
  return true;
}

void ConnectionCore::runDeferred(std::unique_lock<std::mutex>& lock) {
  bool outer = !runningDeferred_;
  runningDeferred_ = true;
  while (!deferred_.empty()) {
    auto work = std::move(deferred_);
    deferred_.clear();
    lock.unlock();
    for (auto& f : work) f();
    lock.lock();
  }
  if (outer) runningDeferred_ = false;
}

void ConnectionCore::afterEventLocked() {
  if (phase_ == Phase::established) probeStoppedLocked();
  if (phase_ == Phase::handshaking || phase_ == Phase::established) writeLocked();
  if (phase_ == Phase::established) {
    size_t mtu = ngtcp2_conn_get_path_max_tx_udp_payload_size(conn_.get());
    if (mtu != notifiedMtu_) {
      notifiedMtu_ = mtu;
      notifyPaths(pathsLocked());
    }
  }
  armTimerLocked();
}

void ConnectionCore::notifyPaths(std::vector<PeerLinkPathSnapshot> paths) {
  if (pathWatchers_.empty()) return;
  std::vector<std::shared_ptr<PeerLinkPathChangeCallback>> watchers;
  for (auto& [id, w] : pathWatchers_) watchers.push_back(w);
  defer([watchers = std::move(watchers), paths = std::move(paths)] {
    for (auto& w : watchers) w->onPathsChange(paths);
  });
}

void ConnectionCore::receivePacket(base::ByteView packet, bool writeAfter) {
  std::unique_lock lock(mu_);
  ++stats_.udpRxDatagrams;
  stats_.udpRxBytes += packet.size();
  if (phase_ == Phase::closing) {
    if (!closePacket_.empty() && closeResends_ < kMaxCloseResends) {
      ++closeResends_;
      sendPacket(closePacket_);
    }
    return;
  }
  if (phase_ != Phase::handshaking && phase_ != Phase::established) return;
  ngtcp2_pkt_info pi{};
  int rv = ngtcp2_conn_read_pkt(conn_.get(), &path_.path, &pi, packet.data(), packet.size(), nowNs());
  if (rv != 0) handleLibraryError(rv);
  ++packetsSinceWrite_;
  if (writeAfter && holdAckLocked()) {
    armTimerLocked();
  } else if (writeAfter || phase_ == Phase::finished) {
    afterEventLocked();
  }
  runDeferred(lock);
}

// flushNow(), unless the write would carry nothing but a held ACK.
void ConnectionCore::flushAfterReads() {
  std::unique_lock lock(mu_);
  flushPosted_ = false;
  if (phase_ == Phase::finished) return;
  if (holdAckLocked()) {
    armTimerLocked();
  } else {
    afterEventLocked();
  }
  runDeferred(lock);
}

// Whether to skip the write after reads: only datagrams arrived, and this
// side has nothing of its own to send, so the write would be an ACK alone.
// The library acknowledges within an eighth of the round trip, which on a
// short path means one ACK (and one wake-up of the sender) per burst of
// datagrams. Held, the ACK goes with the write after a later read or at the
// timer, within kAckHoldNs. Anything else (stream frames, a loss) is
// acknowledged as before.
bool ConnectionCore::holdAckLocked() {
  if (phase_ != Phase::established || !ngtcp2_conn_get_handshake_completed(conn_.get())) return false;
  if (!datagramsSinceWrite_ || ackNowSinceWrite_ || packetsSinceWrite_ >= kAckHoldMaxPackets) return false;
  if (!datagramsOut_.empty() || scheduler_.next()) return false;
  uint64_t now = nowNs();
  if (ackHoldUntilNs_ == 0) ackHoldUntilNs_ = now + kAckHoldNs;
  return now < ackHoldUntilNs_;
}

void ConnectionCore::flushNow() {
  std::unique_lock lock(mu_);
  flushPosted_ = false;
  if (phase_ == Phase::finished) return;
  afterEventLocked();
  runDeferred(lock);
}

void ConnectionCore::handleLibraryError(int rv) {
  ngtcp2_connection_close_error ccerr;
  ngtcp2_connection_close_error_default(&ccerr);
  switch (rv) {
    case NGTCP2_ERR_DRAINING: {
      CloseInfo info = makeClose(CloseInfo::Origin::peerTransport);
      ngtcp2_connection_close_error peer;
      ngtcp2_conn_get_connection_close_error(conn_.get(), &peer);
      if (resetSeen_) {
        info.origin = CloseInfo::Origin::statelessReset;
      } else {
        if (peer.type == NGTCP2_CONNECTION_CLOSE_ERROR_CODE_TYPE_APPLICATION) {
          info.origin = CloseInfo::Origin::peerApplication;
        }
        info.code = peer.error_code;
        if (peer.reason) info.reason.assign(peer.reason, peer.reason + peer.reasonlen);
      }
      markClosed(std::move(info), Phase::draining);
      return;
    }
    case NGTCP2_ERR_IDLE_CLOSE:
      markClosed(makeClose(CloseInfo::Origin::idleTimeout), Phase::finished);
      return;
    case NGTCP2_ERR_HANDSHAKE_TIMEOUT:
      markClosed(makeClose(CloseInfo::Origin::handshakeTimeout), Phase::finished);
      return;
    case NGTCP2_ERR_DROP_CONN:
    case NGTCP2_ERR_RETRY:
      markClosed(makeClose(CloseInfo::Origin::localError, 0, {}, "connection dropped"),
                 Phase::finished);
      return;
    case NGTCP2_ERR_CRYPTO: {
      uint8_t alert = ngtcp2_conn_get_tls_alert(conn_.get());
      ngtcp2_connection_close_error_set_transport_error_tls_alert(&ccerr, alert, nullptr, 0);
      std::string why = verifyFailure_;
      if (why.empty()) {
        const char* name = gnutls_alert_get_name(static_cast<gnutls_alert_description_t>(alert));
        why = name ? name : "TLS failure";
      }
      closeLocked(ccerr, makeClose(CloseInfo::Origin::localError, 0, {}, "handshake failed: " + why));
      return;
    }
    case NGTCP2_ERR_DISCARD_PKT:
      return;  // a packet the library chose to ignore
    case NGTCP2_ERR_CALLBACK_FAILURE:
      if (!verifyFailure_.empty()) {
        ngtcp2_connection_close_error_set_transport_error_tls_alert(
            &ccerr, GNUTLS_A_CERTIFICATE_REQUIRED, nullptr, 0);
        closeLocked(ccerr, makeClose(CloseInfo::Origin::localError, 0, {},
                                     "handshake failed: " + verifyFailure_));
        return;
      }
      [[fallthrough]];
    default:
      ngtcp2_connection_close_error_set_transport_error_liberr(&ccerr, rv, nullptr, 0);
      closeLocked(ccerr, makeClose(CloseInfo::Origin::localError, 0, {},
                                   std::string("protocol error: ") + ngtcp2_strerror(rv)));
      return;
  }
}

void ConnectionCore::closeLocked(const ngtcp2_connection_close_error& ccerr, CloseInfo info) {
  if (phase_ != Phase::handshaking && phase_ != Phase::established) return;
  ngtcp2_path_storage ps;
  ngtcp2_path_storage_zero(&ps);
  ngtcp2_pkt_info pi{};
  ngtcp2_ssize n = ngtcp2_conn_write_connection_close(conn_.get(), &ps.path, &pi, packet_.data(),
                                                      packetRoom(), &ccerr, nowNs());
  if (n > 0) {
    closePacket_.assign(packet_.begin(), packet_.begin() + n);
    sendPacket(closePacket_);
  }
  markClosed(std::move(info), Phase::closing);
}

void ConnectionCore::markClosed(CloseInfo info, Phase next) {
  if (closeInfo_) return;
  closeText_ = describeClose(info);
  closeInfo_ = std::move(info);
  Phase before = phase_;
  phase_ = next;
  PeerLinkError error = closedError();
  if (before == Phase::handshaking) error.kind = PeerLinkError::Kind::handshake;

  if (host_ && !handshakeReported_) {
    handshakeReported_ = true;
    host_->handshakeEnded(*this);
  }
  for (auto& w : establishedWaiters_) defer([w = std::move(w), error] { w(std::unexpected(error)); });
  establishedWaiters_.clear();
  error = closedError();
  for (auto& w : closedWaiters_) defer([w = std::move(w), text = closeText_] { w(text); });
  closedWaiters_.clear();
  for (auto* queue : {&acceptBidi_, &acceptUni_, &openBidi_, &openUni_}) {
    for (auto& w : *queue) defer([w = std::move(w), error] { w(std::unexpected(error)); });
    queue->clear();
  }
  for (auto& r : datagramReaders_) defer([r = std::move(r), error] { r(std::unexpected(error)); });
  datagramReaders_.clear();
  datagramsOut_.clear();
  for (auto& [id, s] : streams_) failStream(s, error);
  notifyPaths({});
  pathWatchers_.clear();

  if (next == Phase::finished) {
    finishLocked();
  } else {
    finishAtNs_ = nowNs() + 3 * ngtcp2_conn_get_pto(conn_.get());
  }
}

void ConnectionCore::finishLocked() {
  phase_ = Phase::finished;
  timer_.cancel();
  armedAtNs_ = UINT64_MAX;
  if (!host_) return;
  for (const auto& cid : cids_) {
    host_->retireConnectionId(base::ByteView(reinterpret_cast<const uint8_t*>(cid.data()), cid.size()));
  }
  cids_.clear();
  auto self = shared_from_this();
  ConnectionHost* host = host_;
  host_ = nullptr;
  host->connectionFinished(self);
}

bool ConnectionCore::established() {
  if (phase_ != Phase::handshaking) return true;
  if (!remoteId_) {
    // TLS finished without a certificate check: never hand out a
    // connection whose peer is unknown. The library call that got here
    // fails, and the close follows from there.
    verifyFailure_ = "the peer showed no certificate";
    return false;
  }
  phase_ = Phase::established;
  everEstablished_ = true;
  gnutls_datum_t selected{};
  if (gnutls_alpn_get_selected_protocol(session_.get(), &selected) == 0) {
    alpn_.assign(selected.data, selected.data + selected.size);
  }
  if (host_ && !handshakeReported_) {
    handshakeReported_ = true;
    host_->handshakeEnded(*this);
  }
  notifiedMtu_ = ngtcp2_conn_get_path_max_tx_udp_payload_size(conn_.get());
  for (auto& w : establishedWaiters_) defer([w = std::move(w)] { w({}); });
  establishedWaiters_.clear();
  return true;
}

// Re-arms only when the deadline moves more than kTimerSlackNs earlier:
// re-arming costs system calls, and the library's deadline moves with
// nearly every packet. A timer that fires early finds nothing due and
// re-arms for the real deadline; one kept despite a slightly earlier
// deadline fires at most the slack late.
void ConnectionCore::armTimerLocked() {
  uint64_t at = UINT64_MAX;
  if (phase_ == Phase::handshaking || phase_ == Phase::established) {
    at = ngtcp2_conn_get_expiry(conn_.get());
    if (ackHoldUntilNs_ != 0 && at < ackHoldUntilNs_) {
      // The library's ack delay is what is due first: wait for the hold.
      at = ackHoldUntilNs_;
    } else if (uint64_t now = nowNs(); at > now && at - now <= kPacingSlackNs) {
      // Likely the pacing deadline of what was just written, which the
      // library already lets pass when it is this close: writing now
      // would not wait for it. Let the library drop it instead of waking
      // up for nothing after every burst; other timers are not due yet
      // and stay.
      if (int rv = ngtcp2_conn_handle_expiry(conn_.get(), now); rv != 0) handleLibraryError(rv);
      at = phase_ == Phase::handshaking || phase_ == Phase::established
               ? ngtcp2_conn_get_expiry(conn_.get())
               : UINT64_MAX;
    }
  }
  if (phase_ == Phase::closing || phase_ == Phase::draining) at = finishAtNs_;
  if (at == UINT64_MAX) {
    if (armedAtNs_ != UINT64_MAX) {
      timer_.cancel();
      armedAtNs_ = UINT64_MAX;
    }
    return;
  }
  if (armedAtNs_ != UINT64_MAX && armedAtNs_ <= at + kTimerSlackNs) return;
  uint64_t now = nowNs();
  uint64_t delayNs = at > now ? at - now : 0;
  armedAtNs_ = at;
  timer_.expires_after(std::chrono::nanoseconds(delayNs));
  timer_.async_wait([weak = weak_from_this()](const boost::system::error_code& ec) {
    if (ec == boost::asio::error::operation_aborted) return;
    if (auto self = weak.lock()) self->onTimer();
  });
}

void ConnectionCore::onTimer() {
  std::unique_lock lock(mu_);
  armedAtNs_ = UINT64_MAX;
  uint64_t now = nowNs();
  if (phase_ == Phase::closing || phase_ == Phase::draining) {
    if (now >= finishAtNs_) {
      finishLocked();
    } else {
      armTimerLocked();
    }
  } else if (phase_ == Phase::handshaking || phase_ == Phase::established) {
    if (ngtcp2_conn_get_expiry(conn_.get()) <= now) {
      if (int rv = ngtcp2_conn_handle_expiry(conn_.get(), now); rv != 0) handleLibraryError(rv);
    }
    afterEventLocked();
  }
  runDeferred(lock);
}

void ConnectionCore::closeForEndpoint() {
  std::unique_lock lock(mu_);
  ngtcp2_connection_close_error ccerr;
  ngtcp2_connection_close_error_default(&ccerr);
  static constexpr char kReason[] = "endpoint closed";
  ngtcp2_connection_close_error_set_application_error(
      &ccerr, 0, reinterpret_cast<const uint8_t*>(kReason), sizeof kReason - 1);
  closeLocked(ccerr, makeClose(CloseInfo::Origin::endpointClosed));
  if (phase_ != Phase::finished) markClosed(makeClose(CloseInfo::Origin::endpointClosed), Phase::finished);
  // The endpoint forgets us now; no more host calls.
  host_ = nullptr;
  phase_ = Phase::finished;
  timer_.cancel();
  armedAtNs_ = UINT64_MAX;
  runDeferred(lock);
}

void ConnectionCore::whenEstablished(Completion<void> done) {
  onWorker([done = std::move(done)](ConnectionCore& c) mutable {
    if (c.phase_ == Phase::established) {
      c.defer([done = std::move(done)] { done({}); });
    } else if (c.closeInfo_) {
      PeerLinkError error = c.closedError();
      if (!c.everEstablished_) error.kind = PeerLinkError::Kind::handshake;
      c.defer([done = std::move(done), error] { done(std::unexpected(error)); });
    } else {
      c.establishedWaiters_.push_back(std::move(done));
    }
  });
}

void ConnectionCore::close(uint64_t code, base::Bytes reason) {
  onWorker([code, reason = std::move(reason)](ConnectionCore& c) {
    ngtcp2_connection_close_error ccerr;
    ngtcp2_connection_close_error_default(&ccerr);
    ngtcp2_connection_close_error_set_application_error(&ccerr, code, reason.data(), reason.size());
    c.closeLocked(ccerr, makeClose(CloseInfo::Origin::localApplication, code, reason));
  });
}

void ConnectionCore::whenClosed(std::function<void(std::string)> done) {
  onWorker([done = std::move(done)](ConnectionCore& c) mutable {
    if (c.closeInfo_) {
      c.defer([done = std::move(done), text = c.closeText_] { done(text); });
    } else {
      c.closedWaiters_.push_back(std::move(done));
    }
  });
}

std::optional<std::string> ConnectionCore::closeReason() const {
  std::lock_guard lock(mu_);
  if (!closeInfo_) return std::nullopt;
  return closeText_;
}

PeerLinkError ConnectionCore::closedError() const {
  if (!closeInfo_) return PeerLinkError{PeerLinkError::Kind::closed, "closed"};
  return PeerLinkError{closeErrorKind(closeInfo_->origin), closeText_};
}

std::optional<PeerLinkEndpointId> ConnectionCore::remoteId() const {
  std::lock_guard lock(mu_);
  return remoteId_;
}

base::Bytes ConnectionCore::alpn() const {
  std::lock_guard lock(mu_);
  return alpn_;
}

}  // namespace halvern::peer_link::detail
