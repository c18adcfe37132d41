/*
 * Carries control messages over the transport's stream as length-prefixed frames, turning its
 * callbacks into awaitable operations. Sending encodes the message and then writes the frame;
 * receiving reads the header, checks the announced length, reads exactly that many bytes and
 * decodes them. Codec and transport errors stay distinct in the returned NetError.
 */
#include "peer-net/ControlStream.hpp"

#include <algorithm>

#include "peer-net/detail/Await.hpp"
#include "viewer-protocol/ControlCodec.hpp"

namespace halvern::peer_net {

namespace asio = boost::asio;
using peer_link::PeerLinkResult;
using base::Bytes;
using base::ByteView;
using viewer_protocol::ControlCodec;
using viewer_protocol::ControlMessage;

asio::awaitable<NetResult<void>> ControlStream::send(const ControlMessage& message) {
  auto frame = ControlCodec::encode(message);
  if (!frame) co_return netFailure(NetError::codec(frame.error()));
  co_return co_await sendFrame(std::move(*frame));
}

asio::awaitable<NetResult<void>> ControlStream::sendFrame(Bytes frame) {
  // The callback works on its own copy of the half, not on this object's member.
  auto half = stream_.send;
  auto pending = detail::awaitCallback<PeerLinkResult<void>>(
      [half, frame = std::move(frame)](std::function<void(PeerLinkResult<void>)> done) mutable {
        half.writeAll(std::move(frame), std::move(done));
      });
  auto written = co_await std::move(pending);
  if (!written) co_return netFailure(NetError::transport(written.error()));
  co_return NetResult<void>{};
}

NetResult<uint32_t> ControlStream::bodyLength(ByteView header, int64_t maxSize) {
  if (header.size() != 4) return netFailure(NetError::transport({peer_link::PeerLinkError::Kind::stream, "short header"}));
  // The first byte is the most significant: 00 00 01 02 gives 258. Widening each byte to uint32_t
  // first keeps the shift by 24 out of a signed int's sign bit.
  const uint32_t length = (uint32_t{header[0]} << 24) | (uint32_t{header[1]} << 16) | (uint32_t{header[2]} << 8) |
                          uint32_t{header[3]};
  // A caller can lower the limit but not raise it past maxBodySize. The comparison is signed
  // 64-bit, so a length near 2^32 stays positive, and a negative maxSize refuses even an empty
  // body.
  const int64_t limit = std::min(maxSize, maxBodySize);
  if (static_cast<int64_t>(length) > limit) return netFailure(NetError::controlTooLarge(length));
  return length;
}

NetResult<ControlMessage> ControlStream::decodeBody(ByteView body) {
  auto message = ControlCodec::decode(body);
  if (!message) return netFailure(NetError::codec(message.error()));
  return std::move(*message);
}

asio::awaitable<NetResult<ControlMessage>> ControlStream::receive(int64_t maxSize) {
  auto half = stream_.recv;
  const auto readExact = [half](size_t n) {
    return detail::awaitCallback<PeerLinkResult<Bytes>>(
        [half, n](std::function<void(PeerLinkResult<Bytes>)> done) mutable { half.readExact(n, std::move(done)); });
  };
  auto header = co_await readExact(4);
  if (!header) co_return netFailure(NetError::transport(header.error()));
  auto length = bodyLength(*header, maxSize);
  if (!length) co_return std::unexpected(length.error());
  Bytes body;
  // A zero length skips the read and hands the decoder an empty body, so the codec decides whether
  // that is a message.
  if (*length > 0) {
    auto read = co_await readExact(*length);
    if (!read) co_return netFailure(NetError::transport(read.error()));
    body = std::move(*read);
  }
  co_return decodeBody(body);
}

NetResult<void> ControlStream::finish() {
  // Does not wait for the peer; delivered() is the call that waits.
  auto done = stream_.send.finish();
  if (!done) return netFailure(NetError::transport(done.error()));
  return {};
}

// The result is dropped, so the caller learns that the wait is over but not why.
asio::awaitable<void> ControlStream::delivered() {
  auto half = stream_.send;
  auto pending2 = detail::awaitCallback<PeerLinkResult<std::optional<uint64_t>>>(
      [half](std::function<void(PeerLinkResult<std::optional<uint64_t>>)> done) mutable {
        half.stopped(std::move(done));
      });
  (void)co_await std::move(pending2);
}

}  // namespace halvern::peer_net
