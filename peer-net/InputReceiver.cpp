/*
 * Reads length-prefixed input batches from one stream: a four-byte header, then the body, which is
 * decoded and handed over before the next header is read.
 */
#include "peer-net/InputReceiver.hpp"

#include "peer-net/detail/Await.hpp"

namespace halvern::peer_net {

using peer_link::PeerLinkRecvStream;
using peer_link::PeerLinkResult;
using base::Bytes;

boost::asio::awaitable<void> InputReceiver::run(std::shared_ptr<HalvernSession> session,
                                                std::function<void(viewer_protocol::InputBatch)> handle) {
  auto connection = session->connection();
  auto pending = detail::awaitCallback<PeerLinkResult<PeerLinkRecvStream>>(
      [connection](std::function<void(PeerLinkResult<PeerLinkRecvStream>)> done) mutable {
        connection.acceptUni(std::move(done));
      });
  auto stream = co_await std::move(pending);
  if (!stream) co_return;
  auto recv = *stream;
  const auto readExact = [recv](size_t n) {
    return detail::awaitCallback<PeerLinkResult<Bytes>>(
        [recv, n](std::function<void(PeerLinkResult<Bytes>)> done) mutable { recv.readExact(n, std::move(done)); });
  };
  while (true) {
    auto header = co_await readExact(4);
    if (!header) co_return;
    // Big-endian: 00 00 01 04 is 260. Each byte is widened first, because a byte promoted to int
    // and shifted by 24 could reach the sign bit.
    const uint32_t length = (uint32_t{(*header)[0]} << 24) | (uint32_t{(*header)[1]} << 16) |
                            (uint32_t{(*header)[2]} << 8) | uint32_t{(*header)[3]};
    // Checked before the body is read, as the header can claim almost 4 GiB.
    if (length > maxFrameBody) co_return;
    Bytes body;
    // An empty body needs no read but is still decoded, so the decoder decides whether it is a
    // batch.
    if (length > 0) {
      auto read = co_await readExact(length);
      if (!read) co_return;
      body = std::move(*read);
    }
    auto batch = viewer_protocol::InputBatch::decode(body);
    if (!batch) co_return;
    handle(std::move(*batch));
  }
}

}  // namespace halvern::peer_net
