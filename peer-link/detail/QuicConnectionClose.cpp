// How a connection comes up and how it ends: the handshake's outcome, the
// library's errors, the close in both directions and the final release.

#include "peer-link/detail/QuicConnection.hpp"

namespace halvern::peer_link::detail {

// Sorts the library's error codes by whether a close still has to go to the peer. Cases that end
// quietly call markClosed directly; those where this side gives up fill ccerr and go through
// closeLocked, which tries to write the packet first. The phase passed on decides whether the
// connection lingers or finishes at once.
void QuicConnection::handleLibraryError(int rv) {
  ngtcp2_connection_close_error ccerr;
  ngtcp2_connection_close_error_default(&ccerr);
  switch (rv) {
    case NGTCP2_ERR_DRAINING: {
      CloseInfo info = makeClose(CloseInfo::Origin::peerTransport);
      ngtcp2_connection_close_error peer;
      ngtcp2_conn_get_connection_close_error(conn_.get(), &peer);
      // A stateless reset carries no close code or reason, so only the origin is set for it.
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
      // A reason in verifyFailure_ wins over the alert's name, which gnutls returns as null for a
      // number it does not know.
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
      // established() refuses a peer without a certificate by setting verifyFailure_ and returning
      // false. The peer then gets a TLS alert instead of the code the library derives from rv
      // below.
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

// Writes the close packet while the connection is still live, then records the close. markClosed
// runs even when nothing was written (n is zero or negative), so waiters are failed either way.
void QuicConnection::closeLocked(const ngtcp2_connection_close_error& ccerr, CloseInfo info) {
  if (!live()) return;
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

// The first caller's info and phase stay; later calls return at once. closeInfo_ has to be set
// before the streams are failed, because serviceReads looks at it to fail waiting reads and to
// stop granting credit.
void QuicConnection::markClosed(CloseInfo info, Phase next) {
  if (closeInfo_) return;
  closeText_ = describeClose(info);
  closeInfo_ = std::move(info);
  Phase before = phase_;
  phase_ = next;
  PeerLinkError error = closedError();
  if (before == Phase::handshaking) error.kind = PeerLinkError::Kind::handshake;

  if (!handshakeReported_) {
    handshakeReported_ = true;
    host_->handshakeEnded();
  }
  for (auto& w : establishedWaiters_) defer([w = std::move(w), error] { w(std::unexpected(error)); });
  establishedWaiters_.clear();
  // The established waiters hold their own copy of the error with the handshake kind; the
  // remaining ones get the plain closed error.
  error = closedError();
  for (auto& w : closedWaiters_) defer([w = std::move(w), text = closeText_] { w(text); });
  closedWaiters_.clear();
  for (auto* queue : {&acceptBidi_, &acceptUni_, &openBidi_, &openUni_}) {
    for (auto& w : *queue) defer([w = std::move(w), error] { w(std::unexpected(error)); });
    queue->clear();
  }
  for (auto& r : inbox_.takeReaders()) defer([r = std::move(r), error] { r(std::unexpected(error)); });
  datagramsOut_.clear();
  // failStream does not erase from streams_, so the loop's iterators stay valid; calling
  // maybeForget here would break that.
  for (auto& [id, s] : streams_) failStream(s, error);
  host_->pathChanged();

  if (next == Phase::finished) {
    finishNow();
  } else {
    finishAtMicros_ = nowMicros_ + microsFromPto();
  }
}

// Rounds the library's nanoseconds up to whole microseconds so the period is not cut short: for a
// timeout of 333,333 ns, 999,999 + 999 = 1,000,998 gives 1000, where plain division would give
// 999.
uint64_t QuicConnection::microsFromPto() const {
  // The closing and draining periods: three probe timeouts.
  return (3 * ngtcp2_conn_get_pto(conn_.get()) + 999) / 1000;
}

// The phase and the deadline are set on every call, but the host is told once: the connection ids
// are retired first, then finished() is called.
void QuicConnection::finishNow() {
  phase_ = Phase::finished;
  deadlineMicros_ = kNoDeadline;
  if (finishReported_) return;
  finishReported_ = true;
  for (const auto& cid : cids_) {
    host_->connectionIdRetired(base::ByteView(reinterpret_cast<const uint8_t*>(cid.data()), cid.size()));
  }
  cids_.clear();
  host_->finished();
}

// Returns true with no effect once the handshake phase is over, so a repeated call does not report
// or release anything twice.
bool QuicConnection::established() {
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
  if (!handshakeReported_) {
    handshakeReported_ = true;
    host_->handshakeEnded();
  }
  notifiedMtu_ = ngtcp2_conn_get_path_max_tx_udp_payload_size(conn_.get());
  for (auto& w : establishedWaiters_) defer([w = std::move(w)] { w({}); });
  establishedWaiters_.clear();
  return true;
}

void QuicConnection::close(uint64_t code, base::ByteView reason, uint64_t nowMicros) {
  // Set before closeLocked, as markClosed derives finishAtMicros_ from it; updateDeadline follows
  // once that value exists.
  nowMicros_ = nowMicros;
  ngtcp2_connection_close_error ccerr;
  ngtcp2_connection_close_error_default(&ccerr);
  // The library keeps the pointer, not the bytes, until the close is written.
  ngtcp2_connection_close_error_set_application_error(&ccerr, code, reason.data(), reason.size());
  closeLocked(ccerr, makeClose(CloseInfo::Origin::localApplication, code,
                               base::Bytes(reason.begin(), reason.end())));
  updateDeadline();
}

void QuicConnection::closeForEndpoint(uint64_t nowMicros) {
  nowMicros_ = nowMicros;
  ngtcp2_connection_close_error ccerr;
  ngtcp2_connection_close_error_default(&ccerr);
  static constexpr char kReason[] = "endpoint closed";
  // The size leaves out the terminating zero: the array has 16 bytes, 15 are passed.
  ngtcp2_connection_close_error_set_application_error(
      &ccerr, 0, reinterpret_cast<const uint8_t*>(kReason), sizeof kReason - 1);
  closeLocked(ccerr, makeClose(CloseInfo::Origin::endpointClosed));
  // The host forgets the connection itself: no more host calls.
  finishReported_ = true;
  markClosed(makeClose(CloseInfo::Origin::endpointClosed), Phase::finished);
  // When the close was already recorded, the markClosed above returns early and leaves the phase
  // as it was, so the wait of three probe timeouts is cut off by hand here.
  phase_ = Phase::finished;
  deadlineMicros_ = kNoDeadline;
}

}  // namespace halvern::peer_link::detail
