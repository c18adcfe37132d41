#include "peer-link/detail/QuicConnection.hpp"

#include <algorithm>
#include <array>

namespace halvern::peer_link::detail {
namespace {

// Views handed to the library per stream write.
constexpr size_t kMaxViews = 16;

}  // namespace

// Room for the largest packet the library may build: path MTU probes are
// larger than the path's current limit, which regular packets keep to.
size_t QuicConnection::packetRoom() const {
  return std::min(kPacketSlot, ngtcp2_conn_get_max_tx_udp_payload_size(conn_.get()));
}

void QuicConnection::sendPacket(base::ByteView packet) {
  ++stats_.udpTxDatagrams;
  stats_.udpTxBytes += packet.size();
  host_->sendPackets(std::span<const base::ByteView>(&packet, 1));
}

// One attempt to put the front datagram into the packet being built.
// Answers false on a fatal library error (already handled).
bool QuicConnection::writeDatagram(uint8_t* out, ngtcp2_ssize& nwrite, bool& more) {
  const base::Bytes& d = datagramsOut_.front();
  // An empty datagram is no vector at all: the library asserts on empty ones.
  ngtcp2_vec vec{const_cast<uint8_t*>(d.data()), d.size()};
  int accepted = 0;
  ngtcp2_path_storage ps;
  ngtcp2_path_storage_zero(&ps);
  ngtcp2_pkt_info pi{};
  nwrite = ngtcp2_conn_writev_datagram(conn_.get(), &ps.path, &pi, out, packetRoom(),
                                       &accepted, NGTCP2_WRITE_DATAGRAM_FLAG_MORE, datagramId_,
                                       &vec, d.empty() ? 0 : 1, nowNs());
  more = nwrite == NGTCP2_ERR_WRITE_MORE;
  if (accepted) {
    ++datagramId_;
    ++stats_.datagramsSent;
    datagramsOut_.pop();
  }
  if (more) return true;
  if (nwrite == NGTCP2_ERR_INVALID_ARGUMENT || nwrite == NGTCP2_ERR_INVALID_STATE) {
    // It no longer fits the peer's limit (or the peer takes none after all):
    // it can never be sent.
    ++stats_.datagramsUnsendable;
    datagramsOut_.pop();
    nwrite = 0;
    more = true;  // try the next one
    return true;
  }
  if (nwrite < 0) {
    handleLibraryError(static_cast<int>(nwrite));
    return false;
  }
  if (nwrite == 0 && !accepted) {
    // No room may be congestion or pacing, which the timer waits out; only a
    // path that shrank below this datagram makes it unsendable for good.
    const auto fits = maxDatagramSize();
    if (!fits || d.size() > *fits) {
      ++stats_.datagramsUnsendable;
      datagramsOut_.pop();
      more = true;
    }
  }
  return true;
}

// One attempt to put stream data (or its FIN) into the packet being built.
bool QuicConnection::writeStream(uint8_t* out, int64_t id, ngtcp2_ssize& nwrite, bool& more) {
  StreamState& s = streams_.at(id);
  std::array<ngtcp2_vec, kMaxViews> vecs{};
  size_t count = 0;
  uint64_t pending = 0;
  for (base::ByteView v : s.buffer.views(s.sentOffset, kMaxViews)) {
    vecs[count++] = ngtcp2_vec{const_cast<uint8_t*>(v.data()), v.size()};
    pending += v.size();
  }
  bool allBuffered = s.sentOffset + pending == s.buffer.endOffset();
  bool fin = s.finQueued && !s.finSent && s.writes.empty() && allBuffered;
  uint32_t flags = NGTCP2_WRITE_STREAM_FLAG_MORE | (fin ? NGTCP2_WRITE_STREAM_FLAG_FIN : 0);
  ngtcp2_ssize taken = -1;
  ngtcp2_path_storage ps;
  ngtcp2_path_storage_zero(&ps);
  ngtcp2_pkt_info pi{};
  nwrite = ngtcp2_conn_writev_stream(conn_.get(), &ps.path, &pi, out, packetRoom(),
                                     &taken, flags, id, vecs.data(), count, nowNs());
  more = nwrite == NGTCP2_ERR_WRITE_MORE;
  if (taken >= 0) {
    s.sentOffset += static_cast<uint64_t>(taken);
    if (fin && s.sentOffset == s.buffer.endOffset()) s.finSent = true;
    scheduler_.rotate(id);
  }
  switch (nwrite) {
    case NGTCP2_ERR_STREAM_DATA_BLOCKED:
      if (ngtcp2_conn_get_max_stream_data_left(conn_.get(), id) == 0) s.flowBlocked = true;
      // Else the connection's window is the limit: the writer skips streams
      // until the peer's MAX_DATA arrives.
      nwrite = 0;
      more = true;
      updateReady(s);
      return true;
    case NGTCP2_ERR_STREAM_SHUT_WR:
    case NGTCP2_ERR_STREAM_NOT_FOUND:
      peerStoppedSending(s, std::nullopt);
      nwrite = 0;
      more = true;
      updateReady(s);
      return true;
    default:
      break;
  }
  updateReady(s);
  if (nwrite < 0 && !more) {
    handleLibraryError(static_cast<int>(nwrite));
    return false;
  }
  return true;
}

// A packet of whatever the library has queued (acks, control frames,
// probes), or the packet in progress closed off.
bool QuicConnection::writePlain(uint8_t* out, ngtcp2_ssize& nwrite) {
  ngtcp2_path_storage ps;
  ngtcp2_path_storage_zero(&ps);
  ngtcp2_pkt_info pi{};
  nwrite = ngtcp2_conn_write_pkt(conn_.get(), &ps.path, &pi, out, packetRoom(), nowNs());
  if (nwrite < 0) {
    handleLibraryError(static_cast<int>(nwrite));
    return false;
  }
  return true;
}

// Starts the pacing interval for what was just written, once the round trip
// has been measured. Before that the library paces by its initial guess of
// 333 ms: the client's first Initial alone would hold back its second flight
// (certificate, verify, finished) some 20 ms, past two probe timeouts, on a
// path whose round trip is well under a millisecond. The bytes written
// meanwhile are charged to the first interval after the first sample.
void QuicConnection::updatePacing() {
  ngtcp2_conn_stat cs;
  ngtcp2_conn_get_conn_stat(conn_.get(), &cs);
  if (cs.min_rtt == UINT64_MAX) return;
  ngtcp2_conn_update_pkt_tx_time(conn_.get(), nowNs());
}

void QuicConnection::writePackets() {
  size_t mtu = ngtcp2_conn_get_path_max_tx_udp_payload_size(conn_.get());
  size_t quantum = ngtcp2_conn_get_send_quantum(conn_.get());
  size_t burst = std::clamp<size_t>(quantum / std::max<size_t>(mtu, 1), 1, kMaxBurst);
  bool streamsAllowed = phase_ == Phase::established;
  // Whatever the library owes the peer (a held ACK included) goes now.
  ackHold_.written();
  size_t sent = 0;
  std::vector<base::ByteView> batch;
  // Attempts that produced neither a packet nor progress; guards the loop.
  size_t idleRounds = 0;
  auto flushBatch = [&] {
    if (batch.empty()) return;
    for (auto p : batch) {
      ++stats_.udpTxDatagrams;
      stats_.udpTxBytes += p.size();
    }
    host_->sendPackets(batch);
    batch.clear();
  };
  while (sent < burst && (phase_ == Phase::handshaking || phase_ == Phase::established)) {
    ngtcp2_ssize nwrite = 0;
    bool more = false;
    bool connWindowOpen = ngtcp2_conn_get_max_data_left(conn_.get()) > 0;
    std::optional<int64_t> stream;
    if (streamsAllowed) stream = scheduler_.next();
    bool streamWrite = stream && (connWindowOpen || streams_.at(*stream).buffer.endOffset() ==
                                                         streams_.at(*stream).sentOffset);
    if (streamsAllowed && !datagramsOut_.empty()) {
      if (!writeDatagram(slot(sent), nwrite, more)) return flushBatch();
    } else if (streamWrite) {
      if (!writeStream(slot(sent), *stream, nwrite, more)) return flushBatch();
    } else {
      if (!writePlain(slot(sent), nwrite)) return flushBatch();
      if (nwrite == 0) break;
    }
    if (more) {
      if (++idleRounds > 4 * kMaxBurst) break;
      continue;
    }
    if (nwrite == 0) {
      // Congestion or pacing limited with data waiting; the timer retries.
      if (++idleRounds > 4 * kMaxBurst) break;
      if (streamsAllowed && (!datagramsOut_.empty() || streamWrite)) {
        // Close off the packet in progress, if any, with a plain write.
        if (!writePlain(slot(sent), nwrite)) return flushBatch();
        if (nwrite == 0) break;
      } else {
        break;
      }
    }
    idleRounds = 0;
    batch.emplace_back(slot(sent), static_cast<size_t>(nwrite));
    ++sent;
  }
  flushBatch();
  updatePacing();
  // A full burst, and the library may have more (handshake flights, acks,
  // data): the caller comes back after other work ran.
  wantsWrite_ = sent == burst;
}

}  // namespace halvern::peer_link::detail
