/*
 * Runs one ngtcp2 connection and its GnuTLS session from creation to the end of its closing
 * period, using time handed in by the caller. connect() and accept() share setUp(), which links
 * the two libraries. The loop calls first store the caller's time in nowMicros_, since nowNs() and
 * the library callbacks work from it, and phase_ then decides whether a packet or timeout still
 * reaches ngtcp2. Writes and timeouts end by recomputing the deadline the driver must wake up for.
 * Results for callers are queued with defer() and leave through takeCompletions().
 */
#include "peer-link/detail/QuicConnection.hpp"

#include <cstring>

#include "peer-link/detail/ConnectionCallbacks.hpp"

namespace halvern::peer_link::detail {

namespace {

// After 32 answers the connection stays silent until its closing period ends, so two closing peers
// cannot keep answering each other.
constexpr int kMaxCloseResends = 32;
// How close the library's pacing deadline must be for it to let packets go
// anyway (ngtcp2 0.12).
constexpr uint64_t kPacingSlackMicros = 1'000;

// ngtcp2_cid holds at most 20 bytes, which bounds kConnectionIdLength. It must also be at least 8,
// the QUIC minimum for the destination id a client makes up.
ngtcp2_cid randomCid() {
  ngtcp2_cid cid{};
  cid.datalen = kConnectionIdLength;
  randomBytes(cid.data, cid.datalen);
  return cid;
}

// addr ends up pointing into to, so the storage must stay where it is for as long as the path is
// used.
void copyEndpoint(const base::SocketAddress& from, sockaddr_storage& to, ngtcp2_addr& addr) {
  std::memcpy(&to, from.data(), from.size());
  addr.addr = reinterpret_cast<ngtcp2_sockaddr*>(&to);
  addr.addrlen = static_cast<ngtcp2_socklen>(from.size());
}

// The library's deadlines are in ns; ours in µs, rounded up so that a
// deadline reached in µs has passed in ns too.
uint64_t microsFromNs(uint64_t ns) { return ns == UINT64_MAX ? kNoDeadline : (ns + 999) / 1000; }

}  // namespace

gnutls_certificate_verify_function* QuicConnection::verifyCallback() { return certificateCheck(); }

// Leaves conn_ and session_ empty; setUp() fills them. packet_ is one block of 64 slots of 1500
// bytes, 96,000 in all, so a whole burst can be built before it is sent.
QuicConnection::QuicConnection(Init init, bool server)
    : host_(init.host),
      tls_(std::move(init.tls)),
      settings_(init.settings),
      alpns_(std::move(init.alpns)),
      expectedPeer_(init.expectedPeer),
      server_(server),
      packet_(kMaxBurst * kPacketSlot),
      datagramsOut_(init.settings.datagramSendBuffer),
      inbox_(init.settings.datagramReceiveBuffer) {
  copyEndpoint(init.local, path_.local, path_.path.local);
  copyEndpoint(init.remote, path_.remote, path_.path.remote);
}

QuicConnection::~QuicConnection() {
  // ngtcp2 frees its TLS contexts through the session; delete it first.
  conn_.reset();
  session_.reset();
}

// The object is put on the heap before setUp() because ngtcp2 and the TLS session keep pointers to
// it. If setUp() fails, the destructor frees whatever was already created.
PeerLinkResult<std::unique_ptr<QuicConnection>> QuicConnection::connect(Init init, uint64_t nowMicros) {
  std::unique_ptr<QuicConnection> c(new QuicConnection(std::move(init), false));
  if (auto ok = c->setUp(nullptr, nowMicros); !ok) return std::unexpected(ok.error());
  return c;
}

PeerLinkResult<std::unique_ptr<QuicConnection>> QuicConnection::accept(Init init,
                                                                       const ngtcp2_pkt_hd& initial,
                                                                       uint64_t nowMicros) {
  std::unique_ptr<QuicConnection> c(new QuicConnection(std::move(init), true));
  if (auto ok = c->setUp(&initial, nowMicros); !ok) return std::unexpected(ok.error());
  return c;
}

// Host ids are issued last, after every step that can fail, so a failed setup leaves no id
// registered with the host.
PeerLinkResult<void> QuicConnection::setUp(const ngtcp2_pkt_hd* initial, uint64_t nowMicros) {
  nowMicros_ = nowMicros;
  ngtcp2_settings settings;
  ngtcp2_settings_default(&settings);
  settings.initial_ts = nowNs();
  settings.handshake_timeout = settings_.handshakeTimeoutMicros * 1000;
  // Must not exceed kPacketSlot, as each packet is built inside one slot.
  settings.max_tx_udp_payload_size = 1452;
  // Ceilings for the library's window auto-tuning: a window that starts at 1 MiB may grow to 4
  // MiB.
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
    // The client compares this parameter with the id it first sent and fails the handshake on a
    // mismatch.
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
  // Ownership is taken before the next early return, so a failed TLS session does not leak the
  // connection.
  conn_.reset(raw);
  if (settings_.keepAliveMicros > 0) {
    ngtcp2_conn_set_keep_alive_timeout(raw, settings_.keepAliveMicros * 1000);
  }

  auto session = tls_->makeSession(server_, alpns_, settings_.presentCertificate);
  if (!session) return std::unexpected(session.error());
  session_ = std::move(*session);
  // The crypto helpers get from the TLS session to the connection through this reference. It is a
  // member because the session keeps its address.
  connRef_.get_conn = [](ngtcp2_crypto_conn_ref* ref) -> ngtcp2_conn* {
    return static_cast<QuicConnection*>(ref->user_data)->conn_.get();
  };
  connRef_.user_data = this;
  gnutls_session_set_ptr(session_.get(), &connRef_);
  ngtcp2_conn_set_tls_native_handle(raw, session_.get());

  // The ids packets will arrive on: our own, and for a server the one the
  // client picked for its first flight.
  issueId(scid);
  if (server_) issueId(initial->dcid);
  updateDeadline();
  return {};
}

// Ids are binary and may contain zero bytes, so the string is built with an explicit length.
void QuicConnection::issueId(const ngtcp2_cid& cid) {
  host_->connectionIdIssued(base::ByteView(cid.data, cid.datalen));
  cids_.emplace_back(reinterpret_cast<const char*>(cid.data), cid.datalen);
}

// Runs during the TLS handshake. A refusal leaves its reason in verifyFailure_, and remoteId_ is
// set after both checks pass. With no expectedPeer_, any key that peerKeyOf() accepts will do.
bool QuicConnection::verifyPeer(gnutls_session_t session) {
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

// The clear() is needed because a moved-from vector has unspecified contents. Completions queued
// while the returned batch runs go into the next one.
std::vector<std::function<void()>> QuicConnection::takeCompletions() {
  auto out = std::move(completions_);
  completions_.clear();
  return out;
}

// Packets are counted in every phase, including those that are then dropped because the connection
// is draining or finished.
void QuicConnection::receivePacket(base::ByteView packet, uint64_t nowMicros) {
  nowMicros_ = nowMicros;
  ++stats_.udpRxDatagrams;
  stats_.udpRxBytes += packet.size();
  if (phase_ == Phase::closing) {
    // Every packet of the peer's is answered with our close again, a bounded
    // number of times.
    if (!closePacket_.empty() && closeResends_ < kMaxCloseResends) {
      ++closeResends_;
      sendPacket(closePacket_);
    }
    return;
  }
  if (!live()) return;
  ngtcp2_pkt_info pi{};
  int rv = ngtcp2_conn_read_pkt(conn_.get(), &path_.path, &pi, packet.data(), packet.size(), nowNs());
  if (rv != 0) handleLibraryError(rv);
  ackHold_.packetRead();
}

void QuicConnection::flushAfterReads(uint64_t nowMicros) {
  nowMicros_ = nowMicros;
  if (phase_ == Phase::finished) return;
  // Quiet means nothing but an ACK is left to send: the handshake is complete, no datagram is
  // queued and no stream is ready.
  bool quiet = phase_ == Phase::established && ngtcp2_conn_get_handshake_completed(conn_.get()) &&
               datagramsOut_.empty() && !scheduler_.next();
  if (ackHold_.hold(quiet, nowMicros)) {
    updateDeadline();
  } else {
    flush(nowMicros);
  }
}

void QuicConnection::flush(uint64_t nowMicros) {
  nowMicros_ = nowMicros;
  // Cleared before writing, so the flag describes this write and not an earlier one.
  wantsWrite_ = false;
  if (phase_ == Phase::established) probeStopped();
  if (live()) writePackets();
  // The phase is tested again because writing can end the connection. notifiedMtu_ starts at 0, so
  // the first established flush reports the MTU as well.
  if (phase_ == Phase::established) {
    size_t mtu = ngtcp2_conn_get_path_max_tx_udp_payload_size(conn_.get());
    if (mtu != notifiedMtu_) {
      notifiedMtu_ = mtu;
      host_->pathChanged();
    }
  }
  updateDeadline();
}

// While closing or draining, the one thing left to wait for is finishAtMicros_. A live connection
// is flushed even if the library's own timer is not due, since the wake-up may come from an ACK
// hold.
void QuicConnection::handleTimeout(uint64_t nowMicros) {
  nowMicros_ = nowMicros;
  if (phase_ == Phase::closing || phase_ == Phase::draining) {
    if (nowMicros >= finishAtMicros_) finishNow();
    updateDeadline();
  } else if (live()) {
    if (ngtcp2_conn_get_expiry(conn_.get()) <= nowNs()) {
      if (int rv = ngtcp2_conn_handle_expiry(conn_.get(), nowNs()); rv != 0) handleLibraryError(rv);
    }
    flush(nowMicros);
  }
}

// Example: at 5,000 µs with a library expiry of 5,400,000 ns, the deadline is 5,400 µs. An ACK
// hold until 7,000 moves it to 7,000. Without a hold, the 400 µs gap is within the slack, so the
// expiry is handled now and the next one is read. A gap of 1,001 µs would be left alone.
void QuicConnection::updateDeadline() {
  uint64_t at = kNoDeadline;
  if (live()) {
    at = microsFromNs(ngtcp2_conn_get_expiry(conn_.get()));
    if (uint64_t hold = ackHold_.untilMicros(); hold != 0 && at < hold) {
      // The library's ack delay is what is due first: wait for the hold.
      at = hold;
    } else if (at > nowMicros_ && at - nowMicros_ <= kPacingSlackMicros) {
      // Likely the pacing deadline of what was just written, which the
      // library already lets pass when it is this close: writing now would
      // not wait for it. Let the library drop it instead of waking up for
      // nothing after every burst; other timers are not due yet and stay.
      if (int rv = ngtcp2_conn_handle_expiry(conn_.get(), nowNs()); rv != 0) handleLibraryError(rv);
      at = live() ? microsFromNs(ngtcp2_conn_get_expiry(conn_.get())) : kNoDeadline;
    }
  }
  // Comes last so that it also applies when the expiry handled above has just closed the
  // connection.
  if (phase_ == Phase::closing || phase_ == Phase::draining) at = finishAtMicros_;
  deadlineMicros_ = at;
}

// Even an answer known at once is deferred, so the callback runs from the driver's completion loop
// and not inside this call.
void QuicConnection::whenEstablished(Completion<void> done) {
  if (phase_ == Phase::established) {
    defer([done = std::move(done)] { done({}); });
  } else if (closeInfo_) {
    PeerLinkError error = closedError();
    // A close before the handshake succeeded is reported as a handshake failure, whichever side
    // caused it.
    if (!everEstablished_) error.kind = PeerLinkError::Kind::handshake;
    defer([done = std::move(done), error] { done(std::unexpected(error)); });
  } else {
    establishedWaiters_.push_back(std::move(done));
  }
}

void QuicConnection::whenClosed(std::function<void(std::string)> done) {
  if (closeInfo_) {
    defer([done = std::move(done), text = closeText_] { done(text); });
  } else {
    closedWaiters_.push_back(std::move(done));
  }
}

std::optional<std::string> QuicConnection::closeReason() const {
  if (!closeInfo_) return std::nullopt;
  return closeText_;
}

PeerLinkError QuicConnection::closedError() const {
  if (!closeInfo_) return PeerLinkError{PeerLinkError::Kind::closed, "closed"};
  return PeerLinkError{closeErrorKind(closeInfo_->origin), closeText_};
}

// Before the first sample smoothed_rtt is just the library's initial estimate, so no value is
// returned. The library counts in ns: 25,000,000 becomes 25.0 ms.
std::optional<double> QuicConnection::rttMillis() const {
  if (!conn_ || phase_ == Phase::finished) return std::nullopt;
  ngtcp2_conn_stat cs;
  ngtcp2_conn_get_conn_stat(conn_.get(), &cs);
  if (cs.first_rtt_sample_ts == UINT64_MAX) return std::nullopt;
  return static_cast<double>(cs.smoothed_rtt) / 1e6;
}

std::optional<QuicConnection::PathFigures> QuicConnection::pathFigures() const {
  if (phase_ != Phase::established) return std::nullopt;
  PathFigures f;
  f.rttMillis = rttMillis();
  f.mtu = ngtcp2_conn_get_path_max_tx_udp_payload_size(conn_.get());
  f.udpTxDatagrams = stats_.udpTxDatagrams;
  f.udpTxBytes = stats_.udpTxBytes;
  f.udpRxDatagrams = stats_.udpRxDatagrams;
  f.udpRxBytes = stats_.udpRxBytes;
  return f;
}

PeerLinkConnectionStats QuicConnection::stats() const {
  PeerLinkConnectionStats out = stats_;
  out.lostPackets += closedStreamLoss_;
  if (conn_ && phase_ != Phase::finished) {
    for (const auto& [id, s] : streams_) {
      // Asks the library about streams it still knows; closedStreamLoss_, added above, stands in
      // for the closed ones.
      if (!s.libraryClosed) out.lostPackets += ngtcp2_conn_get_stream_loss_count(conn_.get(), id);
    }
    ngtcp2_conn_stat cs;
    ngtcp2_conn_get_conn_stat(conn_.get(), &cs);
    out.congestionWindow = cs.cwnd;
    out.bytesInFlight = cs.bytes_in_flight;
  }
  return out;
}

}  // namespace halvern::peer_link::detail
