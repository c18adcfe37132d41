#pragma once

#include <utility>

#include <boost/asio/awaitable.hpp>
#include <cstdint>

#include "peer-link/PeerLinkBiStream.hpp"
#include "peer-net/NetError.hpp"
#include "base/Bytes.hpp"
#include "viewer-protocol/ControlMessage.hpp"

namespace halvern::peer_net {

// The one bidirectional control stream of a viewer connection, moving whole
// control messages as frames (4-byte big-endian length, sorted-keys JSON).
// No lock and no buffer: at most one reader, and one sender at a time (the
// control outbox, or the handshake before it exists). Sending and receiving
// may run at once.
class ControlStream {
 public:
  static constexpr int64_t maxBodySize = 1'048'576;

  explicit ControlStream(peer_link::PeerLinkBiStream stream) : stream_(std::move(stream)) {}

  // Encodes and queues one frame; an encoding failure writes nothing.
  [[nodiscard]] boost::asio::awaitable<NetResult<void>> send(const viewer_protocol::ControlMessage& message);
  // Queues an already encoded frame whole.
  [[nodiscard]] boost::asio::awaitable<NetResult<void>> sendFrame(base::Bytes frame);
  // One frame of at most min(maxSize, 1 MiB) body bytes, decoded. The length
  // is checked before the body is read; a refused length leaves the stream
  // out of step, so the caller ends the connection.
  [[nodiscard]] boost::asio::awaitable<NetResult<viewer_protocol::ControlMessage>> receive(int64_t maxSize);
  // Ends the send half after what was written.
  [[nodiscard]] NetResult<void> finish();
  // Returns once the send half has stopped: the peer took everything, or
  // stopped the stream; a failed wait counts as stopped.
  [[nodiscard]] boost::asio::awaitable<void> delivered();

  // The two steps of receive over bytes, also for fuzzing: the body length
  // a 4-byte header announces, checked against the limit, and the body's message.
  [[nodiscard]] static NetResult<uint32_t> bodyLength(base::ByteView header, int64_t maxSize);
  [[nodiscard]] static NetResult<viewer_protocol::ControlMessage> decodeBody(base::ByteView body);

  [[nodiscard]] peer_link::PeerLinkSendStream& sendHalf() { return stream_.send; }
  [[nodiscard]] peer_link::PeerLinkRecvStream& recvHalf() { return stream_.recv; }

 private:
  peer_link::PeerLinkBiStream stream_;
};

}  // namespace halvern::peer_net
