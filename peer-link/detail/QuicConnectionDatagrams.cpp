/*
 * Queues outgoing datagrams and hands incoming ones to readers. Sending only places a datagram in
 * datagramsOut_, passing along the size that the path and the peer's limit allow at that moment.
 * An arriving one goes straight to a waiting reader or else into inbox_, which readDatagram tries
 * before it looks at closeInfo_, so what was kept before the close can still be read.
 */
#include "peer-link/detail/QuicConnection.hpp"

namespace halvern::peer_link::detail {

PeerLinkResult<void> QuicConnection::sendDatagram(base::Bytes datagram) {
  if (closeInfo_) return std::unexpected(closedError());
  if (phase_ != Phase::established) {
    return peerLinkFailure(PeerLinkError::Kind::connection, "the connection is not established");
  }
  return datagramsOut_.push(std::move(datagram), maxDatagramSize());
}

int QuicConnection::onDatagram(const uint8_t* data, size_t len) {
  ackHold_.datagramRead();
  // A waiting reader means the inbox had nothing to give, since readDatagram queues one only after
  // pop came back empty; handing over directly therefore skips no older datagram.
  if (inbox_.hasReader()) {
    auto done = inbox_.takeReader();
    ++stats_.datagramsReceived;
    defer([done = std::move(done), d = base::Bytes(data, data + len)]() mutable { done(std::move(d)); });
    return 0;
  }
  auto pushed = inbox_.push(base::ByteView(data, len));
  stats_.datagramsDropped += pushed.dropped;
  if (pushed.kept) ++stats_.datagramsReceived;
  return 0;
}

void QuicConnection::readDatagram(Completion<base::Bytes> done) {
  // Datagrams take no flow control credit: reading one gives the library
  // nothing to send.
  if (auto d = inbox_.pop()) {
    defer([done = std::move(done), d = std::move(*d)]() mutable { done(std::move(d)); });
  } else if (closeInfo_) {
    defer([done = std::move(done), error = closedError()] { done(std::unexpected(error)); });
  } else {
    inbox_.addReader(std::move(done));
  }
}

std::optional<size_t> QuicConnection::maxDatagramSize() const {
  if (phase_ != Phase::established) return std::nullopt;
  const ngtcp2_transport_params* remote = ngtcp2_conn_get_remote_transport_params(conn_.get());
  if (!remote) return std::nullopt;
  const ngtcp2_cid* dcid = ngtcp2_conn_get_dcid(conn_.get());
  // Without a known destination id the longest id length is assumed, as the id takes room in the
  // packet.
  return maxDatagramPayload(remote->max_datagram_frame_size,
                            ngtcp2_conn_get_path_max_tx_udp_payload_size(conn_.get()),
                            dcid ? dcid->datalen : NGTCP2_MAX_CIDLEN);
}

size_t QuicConnection::datagramSendBufferSpace() const {
  if (closeInfo_) return 0;
  return datagramsOut_.freeSpace();
}

}  // namespace halvern::peer_link::detail
