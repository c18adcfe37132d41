#pragma once

#include <utility>

#include <boost/asio/awaitable.hpp>
#include <optional>
#include <string>

#include "peer-link/PeerLinkConnection.hpp"
#include "peer-net/NetError.hpp"
#include "base/Bytes.hpp"

namespace halvern::peer_net {

// The one way the program reads and sends unreliable datagrams.
class DatagramConnection {
 public:
  virtual ~DatagramConnection() = default;
  // The next datagram that arrived; fails once the connection is closed.
  [[nodiscard]] virtual boost::asio::awaitable<NetResult<base::Bytes>> readDatagram() = 0;
  // Queues one datagram and returns at once.
  [[nodiscard]] virtual NetResult<void> sendDatagram(base::ByteView datagram) = 0;
  // How the connection closed; nothing while it is open.
  [[nodiscard]] virtual std::optional<std::string> closeReason() const = 0;
};

// A transport connection as a DatagramConnection. The close reason is
// bounded: its text may carry the peer's reason.
class PeerLinkDatagramConnection final : public DatagramConnection {
 public:
  explicit PeerLinkDatagramConnection(peer_link::PeerLinkConnection connection) : connection_(std::move(connection)) {}

  [[nodiscard]] boost::asio::awaitable<NetResult<base::Bytes>> readDatagram() override;
  [[nodiscard]] NetResult<void> sendDatagram(base::ByteView datagram) override;
  [[nodiscard]] std::optional<std::string> closeReason() const override;

 private:
  peer_link::PeerLinkConnection connection_;
};

}  // namespace halvern::peer_net
