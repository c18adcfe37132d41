/*
 * Adapts a transport connection to the datagram interface: the callback read becomes awaitable,
 * and transport errors are wrapped in NetError.
 */
#include "peer-net/DatagramConnection.hpp"

#include "peer-net/detail/Await.hpp"
#include "peer-net/detail/BoundedText.hpp"

namespace halvern::peer_net {

using peer_link::PeerLinkResult;
using base::Bytes;

boost::asio::awaitable<NetResult<Bytes>> PeerLinkDatagramConnection::readDatagram() {
  // The pending read uses its own copy of the connection object, not the member.
  auto connection = connection_;
  auto pending = detail::awaitCallback<PeerLinkResult<Bytes>>(
      [connection](std::function<void(PeerLinkResult<Bytes>)> done) mutable {
        connection.readDatagram(std::move(done));
      });
  auto read = co_await std::move(pending);
  if (!read) co_return netFailure(NetError::transport(read.error()));
  co_return std::move(*read);
}

NetResult<void> PeerLinkDatagramConnection::sendDatagram(base::ByteView datagram) {
  auto sent = connection_.sendDatagram(datagram);
  if (!sent) return netFailure(NetError::transport(sent.error()));
  return {};
}

std::optional<std::string> PeerLinkDatagramConnection::closeReason() const {
  auto reason = connection_.closeReason();
  // Absence must stay distinct from an empty text, because classifyDatagramFailure takes any
  // present reason as a lost connection.
  if (!reason) return std::nullopt;
  return detail::boundedText(*reason, 256);
}

}  // namespace halvern::peer_net
