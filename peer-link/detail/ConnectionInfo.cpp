/*
 * Moves unreliable datagrams in and out of a connection and answers queries about its limits,
 * round-trip time, paths and counters. Outgoing datagrams wait in datagramsOut_ for a posted
 * flush; incoming ones go to a waiting reader or into a byte-bounded backlog that later reads
 * drain. Completions go through defer instead of being called in place. The public getters take
 * mu_ themselves, while the Locked helpers expect it to be held.
 */
#include "peer-link/detail/ConnectionCore.hpp"

#include <limits>

namespace halvern::peer_link::detail {

PeerLinkResult<void> ConnectionCore::sendDatagram(base::Bytes datagram) {
  std::unique_lock lock(mu_);
  if (closeInfo_) return std::unexpected(closedError());
  if (phase_ != Phase::established) {
    return peerLinkFailure(PeerLinkError::Kind::connection, "the connection is not established");
  }
  if (auto queued = datagramsOut_.push(std::move(datagram), maxDatagramSizeLocked()); !queued) {
    return queued;
  }
  // While the flag is set, further sends only queue, so a burst shares one posted flush. The
  // captured shared pointer keeps the connection alive until the task has run.
  if (!flushPosted_) {
    flushPosted_ = true;
    worker_->post([self = shared_from_this()] { self->flushNow(); });
  }
  return {};
}

int ConnectionCore::onDatagram(const uint8_t* data, size_t len) {
  datagramsSinceWrite_ = true;
  // Readers wait only while the backlog is empty, so handing over directly cannot overtake an
  // older datagram. The bytes are copied because the completion may run after this call has
  // returned.
  if (!datagramReaders_.empty()) {
    auto done = std::move(datagramReaders_.front());
    datagramReaders_.pop_front();
    ++stats_.datagramsReceived;
    defer([done = std::move(done), d = base::Bytes(data, data + len)]() mutable { done(std::move(d)); });
    return 0;
  }
  // Unread datagrams are bounded: the oldest make room for the newest.
  while (!datagramsIn_.empty() && datagramsInBytes_ + len > settings_.datagramReceiveBuffer) {
    // With a limit of 1000, 600 and 300 bytes unread and 200 arriving, 900 + 200 is too much: the
    // 600 goes, and 300 + 200 fits.
    datagramsInBytes_ -= datagramsIn_.front().size();
    datagramsIn_.pop_front();
    ++stats_.datagramsDropped;
  }
  // The loop also ends once the backlog is empty, so a datagram bigger than the whole buffer needs
  // a check of its own.
  if (len > settings_.datagramReceiveBuffer) {
    ++stats_.datagramsDropped;
    return 0;
  }
  datagramsIn_.emplace_back(data, data + len);
  datagramsInBytes_ += len;
  ++stats_.datagramsReceived;
  return 0;
}

void ConnectionCore::readDatagram(Completion<base::Bytes> done) {
  if (worker_->onWorkerThread()) {
    std::unique_lock lock(mu_);
    // A posted read or a waiting reader was there first; taking a datagram here ahead of it would
    // serve reads out of order.
    if (runningDeferred_ && datagramReadsPosted_ == 0 && datagramReaders_.empty() &&
        !datagramsIn_.empty()) {
      // Called from one of this connection's completions, typically the
      // previous read's: the loop running them takes this one as well,
      // without a round through the worker's queue per datagram.
      base::Bytes d = std::move(datagramsIn_.front());
      datagramsIn_.pop_front();
      datagramsInBytes_ -= d.size();
      defer([done = std::move(done), d = std::move(d)]() mutable { done(std::move(d)); });
      return;
    }
    ++datagramReadsPosted_;
  } else {
    std::lock_guard lock(mu_);
    ++datagramReadsPosted_;
  }
  // Datagrams take no flow control credit: reading one gives the library
  // nothing to send.
  onWorkerQuiet([done = std::move(done)](ConnectionCore& c) mutable {
    --c.datagramReadsPosted_;
    // The backlog is tried before closeInfo_, so datagrams still held at the close are handed out
    // before a read sees the error.
    if (!c.datagramsIn_.empty()) {
      base::Bytes d = std::move(c.datagramsIn_.front());
      c.datagramsIn_.pop_front();
      c.datagramsInBytes_ -= d.size();
      c.defer([done = std::move(done), d = std::move(d)]() mutable { done(std::move(d)); });
    } else if (c.closeInfo_) {
      c.defer([done = std::move(done), error = c.closedError()] { done(std::unexpected(error)); });
    } else {
      c.datagramReaders_.push_back(std::move(done));
    }
  });
}

std::optional<size_t> ConnectionCore::maxDatagramSizeLocked() const {
  if (phase_ != Phase::established) return std::nullopt;
  const ngtcp2_transport_params* remote = ngtcp2_conn_get_remote_transport_params(conn_.get());
  if (!remote) return std::nullopt;
  // Without a destination id the longest possible one is assumed, so the limit can come out too
  // small but not too large.
  const ngtcp2_cid* dcid = ngtcp2_conn_get_dcid(conn_.get());
  return maxDatagramPayload(remote->max_datagram_frame_size,
                            ngtcp2_conn_get_path_max_tx_udp_payload_size(conn_.get()),
                            dcid ? dcid->datalen : NGTCP2_MAX_CIDLEN);
}

std::optional<size_t> ConnectionCore::maxDatagramSize() const {
  std::lock_guard lock(mu_);
  return maxDatagramSizeLocked();
}

size_t ConnectionCore::datagramSendBufferSpace() const {
  std::lock_guard lock(mu_);
  if (closeInfo_) return 0;
  return datagramsOut_.freeSpace();
}

std::optional<double> ConnectionCore::rttMillis() const {
  std::lock_guard lock(mu_);
  if (!conn_ || phase_ == Phase::finished) return std::nullopt;
  ngtcp2_conn_stat cs;
  ngtcp2_conn_get_conn_stat(conn_.get(), &cs);
  // Until a first sample exists, smoothed_rtt is only ngtcp2's starting estimate, so nothing is
  // reported. Afterwards nanoseconds become milliseconds: 25,000,000 gives 25.0.
  if (cs.first_rtt_sample_ts == UINT64_MAX) return std::nullopt;
  return static_cast<double>(cs.smoothed_rtt) / 1e6;
}

std::vector<PeerLinkPathSnapshot> ConnectionCore::pathsLocked() const {
  if (phase_ != Phase::established) return {};
  ngtcp2_conn_stat cs;
  ngtcp2_conn_get_conn_stat(conn_.get(), &cs);
  PeerLinkPathSnapshot path;
  std::string remote = formatSocketAddress(route_.remote);
  path.id = "direct " + remote;
  path.isSelected = true;
  path.remoteAddr = remote;
  path.isIp = true;
  path.isRelay = false;
  path.rttMillis = cs.first_rtt_sample_ts == UINT64_MAX ? 0 : static_cast<double>(cs.smoothed_rtt) / 1e6;
  path.stats.currentMtu = ngtcp2_conn_get_path_max_tx_udp_payload_size(conn_.get());
  path.stats.udpTxDatagrams = stats_.udpTxDatagrams;
  path.stats.udpTxBytes = stats_.udpTxBytes;
  path.stats.udpRxDatagrams = stats_.udpRxDatagrams;
  path.stats.udpRxBytes = stats_.udpRxBytes;
  return {path};
}

std::vector<PeerLinkPathSnapshot> ConnectionCore::paths() const {
  std::lock_guard lock(mu_);
  return pathsLocked();
}

PeerLinkConnectionStats ConnectionCore::stats() const {
  std::lock_guard lock(mu_);
  PeerLinkConnectionStats out = stats_;
  // Loss is summed into the copy, so repeated calls do not count it twice. With 2 in stats_, 3 in
  // closedStreamLoss_ and one open stream at 4, the result is 9.
  out.lostPackets += closedStreamLoss_;
  if (conn_ && phase_ != Phase::finished) {
    for (const auto& [id, s] : streams_) {
      if (!s.libraryClosed) out.lostPackets += ngtcp2_conn_get_stream_loss_count(conn_.get(), id);
    }
    ngtcp2_conn_stat cs;
    ngtcp2_conn_get_conn_stat(conn_.get(), &cs);
    out.congestionWindow = cs.cwnd;
    out.bytesInFlight = cs.bytes_in_flight;
  }
  return out;
}

PeerLinkWatchHandle ConnectionCore::watchPaths(std::shared_ptr<PeerLinkPathChangeCallback> callback) {
  std::lock_guard lock(mu_);
  if (closeInfo_) return PeerLinkWatchHandle();
  uint64_t id = nextWatchId_++;
  pathWatchers_.emplace(id, std::move(callback));
  // The weak reference keeps a forgotten handle from holding the connection alive; once the
  // connection is gone, cancelling does nothing.
  return PeerLinkWatchHandle([weak = weak_from_this(), id] {
    if (auto self = weak.lock()) {
      std::lock_guard lock(self->mu_);
      self->pathWatchers_.erase(id);
    }
  });
}

}  // namespace halvern::peer_link::detail
